// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

namespace orvane::data
{

// The add-on's uid hash: h = h * 33 + byte over the text's bytes (as unsigned values), stopping
// at the first zero byte, with 32-bit wrap-around; the result is |h| with the top bit cleared, so
// it is never negative. Channel uids, guide broadcast uids and timer indexes all come from it,
// which is how guide entries, timers and recordings agree on a channel without a lookup table.
int UidHash(const std::string& text);

// The uid a channel loaded from the server receives: the hash of the server's id and the
// channel's id, joined by "/". Neither changes with the address the server is reached at nor with
// the channel's name, and Kodi keys favourites, hidden flags and numbering by this uid.
int GenerateChannelUid(const std::string& serverId, const std::string& channelId);

} // namespace orvane::data
