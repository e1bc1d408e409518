// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "jellyfin/JellyfinClient.h"
#include "jellyfin/SharedClient.h"

#include <memory>

namespace orvane::settings
{
class InstanceSettings;
} // namespace orvane::settings

namespace orvane::jellyfin
{

// The account actions behind the settings buttons: sign in (Quick Connect or user name and
// password), sign out and test the connection. They run on the thread that delivers the button,
// drive Kodi's dialogs, store their outcome in the settings and answer with one notification.
// Sign-in and the connection test work on clients of their own, made from the settings just
// re-read, so credentials they write never reach a client other threads use.
class JellyfinAuth
{
public:
  // The clock times the pauses of the flows and of the clients they make; the stop ends their
  // requests when the instance stops.
  explicit JellyfinAuth(std::shared_ptr<settings::InstanceSettings> settings,
                        std::shared_ptr<const utilities::Clock> clock = utilities::Clock::System(),
                        std::shared_ptr<const utilities::StopSignal> stop = nullptr);

  // The instance's current client, published on every connection.
  void SetClient(std::shared_ptr<JellyfinClient> newClient);

  // Never throw; a failure ends in a notification (a cancelled dialog in none).
  void RunLogin();
  // Shows the server's name and version from its public information, then, when credentials
  // are stored, whether the server still accepts them.
  void TestConnection();
  // Always ends signed out, whether or not the server could be told.
  void RunLogout();
  // Stores the server's name, and the user's display name when none is stored; answers the
  // server's id, or "" when its public information could not be had. Silent on failure.
  std::string FetchAndStoreServerName();

  // The two sign-in methods; true when credentials were stored.
  bool LoginWithPassword();
  bool LoginWithQuickConnect();

private:
  void RunLoginInternal();
  void TestConnectionInternal();
  std::string FetchAndStoreServerNameInternal();
  // True unless the password or Quick Connect would travel unencrypted out of the local network
  // and the user declines that.
  bool ConfirmUnencryptedSignIn() const;
  // Re-reads the settings; false, after a warning, when no server address is set.
  bool ReadSettingsWithServerAddress();
  std::shared_ptr<JellyfinClient> NewClient() const;
  // The current client when it carries the stored token, otherwise a new one that does.
  std::shared_ptr<JellyfinClient> ClientForStoredCredentials() const;

  std::shared_ptr<settings::InstanceSettings> settings;
  SharedClient client;
  std::shared_ptr<const utilities::Clock> clock;
  std::shared_ptr<const utilities::StopSignal> stop;
};

} // namespace orvane::jellyfin
