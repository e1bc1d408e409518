// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "sync/Mutex.h"

#include <map>
#include <memory>
#include <string>

namespace orvane::settings
{

// The in-memory copy of the add-on's Kodi settings for one PVR instance, shared by every
// component that needs configuration. ReadSettings() may run on any thread while others read:
// each read publishes a complete new set of values at once, so a getter sees either the old or
// the new set, never a string being replaced.
class InstanceSettings
{
public:
  InstanceSettings();

  // Re-reads every key from Kodi, applying defaults, clamps and the one-time migrations, and
  // creates and persists a device id when none is stored.
  void ReadSettings();

  std::string GetJellyfinServerAddress() const { return Get(&Values::jellyfinServerAddress); }
  bool GetIsLoggedIn() const { return Get(&Values::isLoggedIn); }
  std::string GetJellyfinServerName() const { return Get(&Values::jellyfinServerName); }
  std::string GetJellyfinDisplayUsername() const { return Get(&Values::jellyfinDisplayUsername); }
  std::string GetDeviceId() const { return Get(&Values::deviceId); }
  std::string GetJellyfinAccessToken() const { return Get(&Values::jellyfinAccessToken); }
  std::string GetJellyfinUserId() const { return Get(&Values::jellyfinUserId); }
  bool GetForceTranscode() const { return Get(&Values::forceTranscode); }
  bool GetForceTranscoding() const { return Get(&Values::forceTranscoding); }
  std::string GetDirectPlayVideoCodecs() const { return Get(&Values::directPlayVideoCodecs); }
  std::string GetDirectPlayAudioCodecs() const { return Get(&Values::directPlayAudioCodecs); }
  std::string GetAllowedHdrTypes() const { return Get(&Values::allowedHdrTypes); }
  int GetPreferredVideoCodec() const { return Get(&Values::preferredVideoCodec); }
  int GetPreferredAudioCodec() const { return Get(&Values::preferredAudioCodec); }
  int GetMaxAudioChannels() const { return Get(&Values::maxAudioChannels); }
  int GetMaxStreamingBitrate() const { return Get(&Values::maxStreamingBitrate); }
  int GetMaxResolution() const { return Get(&Values::maxResolution); }
  int GetInputStream() const { return Get(&Values::inputStream); }
  bool GetTimeshiftEnabled() const { return Get(&Values::timeshiftEnabled); }
  int GetInProgressInputStream() const { return Get(&Values::inProgressInputStream); }
  bool GetMediaSegmentsEnabled() const { return Get(&Values::mediaSegmentsEnabled); }
  int GetSkipCommercialMode() const { return Get(&Values::skipCommercialMode); }
  bool GetReferencePlaylistEnabled() const { return Get(&Values::referencePlaylistEnabled); }
  std::string GetReferencePlaylistLocation() const
  {
    return Get(&Values::referencePlaylistLocation);
  }
  bool GetCatchupEnabled() const { return Get(&Values::catchupEnabled); }
  std::string GetCatchupQueryFormat() const { return Get(&Values::catchupQueryFormat); }
  int GetCatchupDays() const { return Get(&Values::catchupDays); }
  int GetAllChannelsCatchupMode() const { return Get(&Values::allChannelsCatchupMode); }
  bool GetCatchupPlayEpgAsLive() const { return Get(&Values::catchupPlayEpgAsLive); }
  int GetCatchupWatchEpgBeginBufferMins() const
  {
    return Get(&Values::catchupWatchEpgBeginBufferMins);
  }
  int GetCatchupWatchEpgEndBufferMins() const { return Get(&Values::catchupWatchEpgEndBufferMins); }
  bool GetCatchupOnlyOnFinishedProgrammes() const
  {
    return Get(&Values::catchupOnlyOnFinishedProgrammes);
  }
  int GetJellyfinUpdateIntervalHours() const { return Get(&Values::jellyfinUpdateIntervalHours); }
  int GetTimerRecordingPollInterval() const { return Get(&Values::timerRecordingPollInterval); }
  int GetConnectionchecktimeout() const { return Get(&Values::connectionchecktimeout); }
  int GetConnectioncheckinterval() const { return Get(&Values::connectioncheckinterval); }

  // "aac", "ac3", "mp3" or "opus" by preferredAudioCodec.
  std::string GetPreferredAudioCodecName() const;
  // Kodi's per-user data folder of the add-on.
  std::string GetUserPath() const;

  // Server address rules: the canonical "scheme://host:port" followed by the server's base path
  // (such as "/jellyfin", without trailing slash) that every request starts with; "" when the
  // address has no usable host.
  std::string GetJellyfinBaseUrl() const { return Get(&Values::jellyfinBaseUrl); }
  std::string GetJellyfinHost() const;
  // Plain http to a host outside the local network.
  bool IsInsecureRemoteConnection() const;
  std::string GetConnectionCheckUrl() const;

  // Persisting setters: store and write to Kodi only when the value differs.
  void SetIsLoggedIn(bool value);
  void SetJellyfinServerName(const std::string& value);
  void SetJellyfinDisplayUsername(const std::string& value);
  void SetJellyfinAccessToken(const std::string& value);
  void SetJellyfinUserId(const std::string& value);

  // True when Kodi reports, for a key this instance reads, a value other than the one the last
  // read found (Kodi's text form: booleans "1"/"0", integers in decimal). Kodi re-reports every
  // setting whenever the add-on writes one: such echoes, and keys the instance never reads (the
  // notification switch), change nothing here.
  bool ChangesValueInUse(const std::string& key, const std::string& reportedValue) const;

private:
  struct Values
  {
    std::string jellyfinServerAddress;
    std::string jellyfinBaseUrl; // of jellyfinServerAddress
    bool isLoggedIn = false;
    std::string jellyfinServerName;
    std::string jellyfinDisplayUsername;
    std::string deviceId;
    std::string jellyfinAccessToken;
    std::string jellyfinUserId;
    bool forceTranscode = false;
    bool forceTranscoding = false;
    std::string directPlayVideoCodecs = "h264,h264_10bit,hevc,hevc_rext,av1,mpeg2video,vp9,vc1";
    std::string directPlayAudioCodecs = "aac,mp2,mp3,ac3,eac3,opus,flac,dts";
    std::string allowedHdrTypes = "HDR10,HLG,HDR10Plus,DOVI,DOVIWithHDR10,DOVIWithHLG,"
                                  "DOVIWithSDR,DOVIWithEL,DOVIWithHDR10Plus,DOVIWithELHDR10Plus";
    int preferredVideoCodec = 0;
    int preferredAudioCodec = 0;
    int maxAudioChannels = 8;
    int maxStreamingBitrate = 15;
    int maxResolution = 5;
    int inputStream = 2;
    bool timeshiftEnabled = true;
    int inProgressInputStream = 1;
    bool mediaSegmentsEnabled = false;
    int skipCommercialMode = 2;
    bool referencePlaylistEnabled = false;
    std::string referencePlaylistLocation;
    bool catchupEnabled = false;
    std::string catchupQueryFormat;
    int catchupDays = 5;
    int allChannelsCatchupMode = 0;
    bool catchupPlayEpgAsLive = false;
    int catchupWatchEpgBeginBufferMins = 5;
    int catchupWatchEpgEndBufferMins = 15;
    bool catchupOnlyOnFinishedProgrammes = false;
    int jellyfinUpdateIntervalHours = 24;
    int timerRecordingPollInterval = 60;
    int connectionchecktimeout = 10;
    int connectioncheckinterval = 60;

    // Every key as last read, in Kodi's text form.
    std::map<std::string, std::string> readValues;
  };

  class Reader;

  // The server address rules (ServerAddress.cpp): the base URL of the address the user typed.
  static std::string BaseUrlOf(const std::string& typedAddress);

  template <typename T> T Get(T Values::*field) const { return (*Snapshot()).*field; }
  std::shared_ptr<const Values> Snapshot() const;
  void Publish(std::shared_ptr<const Values> newValues);
  // Stores a changed value and persists it; returns without writing when it is unchanged.
  template <typename T> void Persist(T Values::*field, const char* key, const T& value);

  mutable sync::Mutex valuesMutex; // guards only the pointer swap, never held across Kodi calls
  std::shared_ptr<const Values> values GUARDED_BY(valuesMutex);
};

} // namespace orvane::settings
