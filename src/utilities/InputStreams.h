// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>

// The ids of Kodi's input-stream add-ons that the add-on names in stream properties.
namespace orvane::utilities::inputstreams
{

inline const std::string FFMPEGDIRECT = "inputstream.ffmpegdirect";
inline const std::string ADAPTIVE = "inputstream.adaptive";
// An older name of ffmpegdirect that playlists still carry.
inline const std::string TEMPO = "inputstream.tempo";

// The add-on the "inputStream" setting chooses: 0 ffmpegdirect, 1 adaptive; "" (Kodi's own
// player) for any other value.
inline std::string ForSetting(int setting)
{
  return setting == 0 ? FFMPEGDIRECT : setting == 1 ? ADAPTIVE : "";
}

} // namespace orvane::utilities::inputstreams
