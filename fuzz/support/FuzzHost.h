// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "KodiTestHost.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orvane::channels
{
class Channels;
} // namespace orvane::channels

namespace orvane::livetv
{
class ChannelLoader;
} // namespace orvane::livetv

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace nivra::fuzz
{

// The server every target's add-on code is signed in to. Nothing listens there: the test host
// answers its requests from memory.
inline const std::string SERVER = "http://127.0.0.1:8096";
// The server's id, as a connection learns it before the channels load.
inline const std::string SERVER_ID = "4d2a7c3f9b8e41a6a0f5c2d7e9b31f68";

// The dates the server can send: years 1 to 9999.
constexpr int64_t FIRST_SERVER_TIME = -62135596800; // 0001-01-01T00:00:00Z
constexpr int64_t LAST_SERVER_TIME = 253402300799;  // 9999-12-31T23:59:59Z

// The test host, installed as Kodi once per run and signed in to SERVER. No log sink is
// installed: log lines are formatted and dropped, so a long run does not pile them up.
testhost::KodiHost& Host();

// Settings as the add-on reads them from the host now.
std::shared_ptr<orvane::settings::InstanceSettings> ReadSettings();

// The input answers every request to SERVER that no longer registered prefix answers. What the
// host recorded of the previous input is forgotten.
void AnswerEverything(const uint8_t* data, size_t size);

// Serves a file of the corpus folder "fuzz/seeds" as the answer to SERVER + path, for the good
// data a target needs before the input is read (such as the channel list before a guide).
void AnswerWithSeed(const std::string& path, const std::string& seedFile);

// Loads the server's channels through loader into new collections, as a connection does; false
// when the load failed. channelsOut, when given, receives the loaded channels.
bool LoadServerChannels(orvane::livetv::ChannelLoader& loader,
                        std::shared_ptr<orvane::settings::InstanceSettings> settings,
                        orvane::channels::Channels* channelsOut = nullptr);

// A PVR instance whose recorder takes what the add-on hands to Kodi, emptied on every call.
testhost::PvrInstance& EmptiedPvr();

// Stops the run when what the add-on made of the input breaks a rule Kodi relies on.
void Require(bool condition, const char* rule);

// The input read as text, one byte at a time, as Kodi's string arguments would carry it.
inline std::string Text(const uint8_t* data, size_t size)
{
  return std::string(reinterpret_cast<const char*>(data), size);
}

} // namespace nivra::fuzz
