// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Where the add-on meets the installed Kodi dev kit: Kodi 20's (PVR API 8.2.0) or Kodi 21's (PVR
// API 8.3.0, which accepts 8.2.0 and spells everything the add-on uses as 8.2.0 does). Everything
// that these kits spell differently from the newer PVR API the add-on was designed against is
// kept here, so a move to another kit touches this file and the callback signatures it names:
//
//  - ADDON_GetTypeVersion / ADDON_GetTypeMinVersion answer from this kit's versions.h
//    (PVR 8.2.0 or 8.3.0, main 2.0.2, ...); build_addon() sets the *_USED macros that decide
//    which APIs report a version.
//  - GetChannelStreamProperties has no stream-source argument.
//  - The recorded-stream callbacks (Open/Close/Read/Seek/LengthRecordedStream) carry no stream id.
//  - kodi::IsAddonAvailable takes (id, version, enabled) and answers "installed" only.
//  - Log levels, notification types, curl option types, EDL types, timer states and connection
//    states are enums of the kit; the conversions below are the only place integers become them.
//  - CProgress numbers its text lines from 0.
//  - PVRChannel::SetOrder and PVRChannelGroupMember::SetOrder take a bool; the order is set in
//    the C structure behind the record instead.
//  - The C glue copies at most STREAM_MAX_PROPERTY_COUNT stream properties and cuts every
//    property name and value at 1023 bytes.
//
// And where Kodi releases behave differently behind the same kit:
//  - Kodi 20 fails the open of a URL whose server cannot be reached; Kodi 21 opens it, and its
//    first read returns nothing, as the end of an empty answer does: only the status line
//    (ResponseStatusLine) tells them apart.

#include <kodi/AddonBase.h>
#include <kodi/Filesystem.h>
#include <kodi/General.h>
#include <kodi/addon-instance/pvr/ChannelGroups.h>
#include <kodi/addon-instance/pvr/Channels.h>
#include <kodi/addon-instance/pvr/General.h>

#include <string>

namespace orvane::kit
{

// Kodi's log level for the add-on's levels 0..4; anything else is debug.
inline ADDON_LOG ToKodiLogLevel(int level)
{
  return (level >= ADDON_LOG_INFO && level <= ADDON_LOG_FATAL) ? static_cast<ADDON_LOG>(level)
                                                               : ADDON_LOG_DEBUG;
}

// True when the add-on is installed and enabled in Kodi.
inline bool IsAddonInstalledAndEnabled(const std::string& addonId)
{
  std::string version;
  bool enabled = false;
  return kodi::IsAddonAvailable(addonId, version, enabled) && enabled;
}

// Kodi's "backend order" of a channel and of a group member (1 = first).
inline void SetOrder(kodi::addon::PVRChannel& channel, int order)
{
  static_cast<PVR_CHANNEL*>(channel)->iOrder = order;
}
inline void SetOrder(kodi::addon::PVRChannelGroupMember& member, int order)
{
  static_cast<PVR_CHANNEL_GROUP_MEMBER*>(member)->iOrder = order;
}

// The HTTP status line of a request through Kodi's curl layer, as the server sent it ("HTTP/1.1
// 401 Unauthorized"), "" when no answer came. Readable after a failed open too, and once the
// answer has been read.
inline std::string ResponseStatusLine(const kodi::vfs::CFile& file)
{
  return file.GetPropertyValue(ADDON_FILE_PROPERTY_RESPONSE_PROTOCOL, "");
}

// The first of the three text lines of Kodi's progress dialog.
constexpr unsigned int PROGRESS_FIRST_LINE = 0;

// Limits of the stream-property copy in this kit's C glue.
constexpr size_t MAX_STREAM_PROPERTIES = 30;
constexpr size_t MAX_STREAM_PROPERTY_TEXT = 1023;

} // namespace orvane::kit
