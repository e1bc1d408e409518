// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <kodi/addon-instance/pvr/General.h>

#include <string>
#include <vector>

namespace orvane
{

using StreamPropertyList = std::vector<kodi::addon::PVRStreamProperty>;

// Appends a stream property as Kodi will receive it. Kodi takes at most 30 properties and cuts
// every name and value at 1023 bytes: a property past the 30th is dropped, and one that would be
// cut is handed over as it is; both with an error log (URLs redacted), never silently.
void AppendStreamProperty(StreamPropertyList& properties, const std::string& name,
                          const std::string& value);

// True while the list has room for count more properties.
bool HasRoomForStreamProperties(const StreamPropertyList& properties, size_t count);

// "streamurl", and the MIME type, input stream and manifest type that the URL's stream type asks
// for (those two when known).
void AddStreamUrlProperties(StreamPropertyList& properties, const std::string& url, bool isTsStream,
                            const std::string& inputStream);

} // namespace orvane
