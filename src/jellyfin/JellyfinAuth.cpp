// SPDX-License-Identifier: GPL-2.0-or-later
#include "JellyfinAuth.h"

#include "jellyfin/AnswerValues.h"
#include "kit/DevKit.h"
#include "settings/InstanceSettings.h"
#include "utilities/Logger.h"
#include "utilities/Toast.h"

#include <kodi/General.h>
#include <kodi/gui/dialogs/Keyboard.h>
#include <kodi/gui/dialogs/Progress.h>
#include <kodi/gui/dialogs/Select.h>
#include <kodi/gui/dialogs/YesNo.h>

namespace orvane::jellyfin
{

using kodi::gui::dialogs::CProgress;
using utilities::LEVEL_ERROR;
using utilities::LEVEL_INFO;
using utilities::LEVEL_WARNING;
using utilities::Logger;
using utilities::Toast;

namespace
{

// Localised string ids of the sign-in dialogs and notifications.
constexpr int TEXT_PASSWORD_METHOD = 30706;
constexpr int TEXT_QUICK_CONNECT = 30707;
constexpr int TEXT_SIGN_IN_WITH = 30708;
constexpr int TEXT_USER_NAME = 30709;
constexpr int TEXT_PASSWORD = 30710;
constexpr int TEXT_SIGNED_IN = 30711;
constexpr int TEXT_SIGNED_OUT = 30712;
constexpr int TEXT_SIGN_IN_FAILED = 30713;
constexpr int TEXT_NO_SERVER_ADDRESS = 30714;
constexpr int TEXT_TEST_FAILED = 30836;
constexpr int TEXT_QUICK_CONNECT_NOT_STARTED = 30838;
constexpr int TEXT_QUICK_CONNECT_TIMED_OUT = 30839;
constexpr int TEXT_CODE_INSTRUCTION = 30857;
constexpr int TEXT_CODE = 30858;
constexpr int TEXT_WAITING = 30859;
constexpr int TEXT_SIGN_IN_AGAIN = 30833;
constexpr int TEXT_CONNECTED_TO = 30870;
constexpr int TEXT_FOUND_SIGN_IN_NEXT = 30871;
constexpr int TEXT_NOT_A_SERVER = 30872;
constexpr int TEXT_UNENCRYPTED_HEADING = 30873;
constexpr int TEXT_UNENCRYPTED_QUESTION = 30874;

// Quick Connect polls every 3 seconds for about five minutes; the wait is cut into short steps
// so that a cancel in the dialog takes effect at once.
constexpr int QUICK_CONNECT_POLLS = 100;
// 15 steps of 200 ms make the 3 seconds between polls, and 100 polls make 300 seconds plus the
// time the requests take. Changing one of the three constants changes the total.
constexpr int PAUSE_STEPS_PER_POLL = 15;
constexpr std::chrono::milliseconds PAUSE_STEP{200};

std::string Text(int id)
{
  return kodi::addon::GetLocalizedString(static_cast<uint32_t>(id));
}

// text with its "%s" placeholders replaced by values, in turn.
std::string Filled(std::string text, std::initializer_list<std::string> values)
{
  // The search goes on behind each inserted value, so a "%s" inside a value is not filled in turn:
  // "%s-%s" with "a%s" and "b" gives "a%s-b".
  size_t at = 0;
  for (const std::string& value : values)
  {
    at = text.find("%s", at);
    // Surplus values are dropped; surplus placeholders stay in the text.
    if (at == std::string::npos)
      break;
    text.replace(at, 2, value);
    at += value.size();
  }
  return text;
}

void ShowCodeDialog(CProgress& dialog, const std::string& code)
{
  dialog.SetHeading("Nivra PVR - " + Text(TEXT_QUICK_CONNECT));
  dialog.SetLine(kit::PROGRESS_FIRST_LINE, Text(TEXT_CODE_INSTRUCTION));
  dialog.SetLine(kit::PROGRESS_FIRST_LINE + 1, Filled(Text(TEXT_CODE), {code}));
  dialog.SetLine(kit::PROGRESS_FIRST_LINE + 2, Text(TEXT_WAITING));
  dialog.SetCanCancel(true);
  dialog.SetPercentage(0);
  dialog.ShowProgressBar(true);
  dialog.Open();
}

// How the wait for the user's approval ended. LoginWithQuickConnect turns each value into its own
// message or log line, and only Granted counts as signed in.
enum class Approval
{
  Granted,
  Cancelled,
  ExchangeFailed,
  TimedOut,
  Stopped,
};

// False when the stop (the instance's end) cut the pause short.
bool PauseUnlessCancelled(CProgress& dialog, const utilities::Clock& clock,
                          const utilities::StopSignal* stop)
{
  // A cancel ends the loop early but still returns true, since false is kept for the stop.
  // WaitForApproval looks for the cancel itself before it sends its next request.
  for (int step = 0; step < PAUSE_STEPS_PER_POLL && !dialog.IsCanceled(); ++step)
  {
    if (!clock.Sleep(PAUSE_STEP, stop))
      return false;
  }
  return true;
}

Approval WaitForApproval(JellyfinClient& quickConnect, CProgress& dialog,
                         const utilities::Clock& clock, const utilities::StopSignal* stop)
{
  // Each round looks for a cancel, asks the server once and then pauses. The first request goes
  // out at once, without a pause before it.
  for (int poll = 0; poll < QUICK_CONNECT_POLLS; ++poll)
  {
    if (dialog.IsCanceled())
      return Approval::Cancelled;
    // The poll number serves directly as the percentage because there are 100 polls; another count
    // would need scaling.
    dialog.SetPercentage(poll);
    std::string userId;
    std::string accessToken;
    if (quickConnect.CheckQuickConnect(userId, accessToken))
      return Approval::Granted;
    // The code was approved but could not be exchanged: no later poll can succeed.
    if (!quickConnect.IsQuickConnectPending())
      return Approval::ExchangeFailed;
    if (!PauseUnlessCancelled(dialog, clock, stop))
      return Approval::Stopped;
  }
  return Approval::TimedOut;
}

} // namespace

JellyfinAuth::JellyfinAuth(std::shared_ptr<settings::InstanceSettings> instanceSettings,
                           std::shared_ptr<const utilities::Clock> instanceClock,
                           std::shared_ptr<const utilities::StopSignal> instanceStop)
    : settings(std::move(instanceSettings)), clock(std::move(instanceClock)),
      stop(std::move(instanceStop))
{
}

void JellyfinAuth::SetClient(std::shared_ptr<JellyfinClient> newClient)
{
  client.SetClient(std::move(newClient));
}

std::shared_ptr<JellyfinClient> JellyfinAuth::NewClient() const
{
  return std::make_shared<JellyfinClient>(settings, clock, stop);
}

std::shared_ptr<JellyfinClient> JellyfinAuth::ClientForStoredCredentials() const
{
  // After a sign-in the current client still holds the previous token until the next connection.
  std::shared_ptr<JellyfinClient> current = client.Get();
  // Equal tokens mean the current client can go on being used. With no client, or one holding
  // another token, the caller gets a new one, which is not stored as the current client.
  if (current && current->GetAccessToken() == settings->GetJellyfinAccessToken())
    return current;
  return NewClient();
}

bool JellyfinAuth::ReadSettingsWithServerAddress()
{
  // Read before the check, so that it judges the address as it is set now.
  settings->ReadSettings();
  if (!settings->GetJellyfinServerAddress().empty())
    return true;
  // The user is told here, so callers just return on false.
  Toast::Reply::Warning(TEXT_NO_SERVER_ADDRESS);
  return false;
}

// ---- sign-in ----------------------------------------------------------------------------------

void JellyfinAuth::RunLogin()
{
  // Turns a standard exception from any step of the sign-in into a log line and a notification, so
  // that it does not reach the caller.
  try
  {
    RunLoginInternal();
  }
  catch (const std::exception& e)
  {
    Logger::Log(LEVEL_ERROR, "%s - Exception during login: %s", __func__, e.what());
    Toast::Reply::Error(TEXT_SIGN_IN_FAILED);
  }
}

void JellyfinAuth::RunLoginInternal()
{
  // The order matters: the question about an unencrypted connection is put only when there is an
  // address, and both checks come before the first request and before any password is typed.
  if (!ReadSettingsWithServerAddress() || !ConfirmUnencryptedSignIn())
    return;

  bool signedIn = false;
  // The choice of method appears only when the server offers Quick Connect; otherwise the password
  // dialogs follow directly.
  if (NewClient()->IsQuickConnectEnabled())
  {
    // The result is an index into this list, so the order of the entries must match the
    // comparisons below. Any other result, as when the dialog is closed without a choice, leaves
    // signedIn false and ends the sign-in without a message.
    const int choice = kodi::gui::dialogs::Select::Show(
        Text(TEXT_SIGN_IN_WITH), {Text(TEXT_QUICK_CONNECT), Text(TEXT_PASSWORD_METHOD)}, -1, 0);
    if (choice == 0)
      signedIn = LoginWithQuickConnect();
    else if (choice == 1)
      signedIn = LoginWithPassword();
  }
  else
  {
    signedIn = LoginWithPassword();
  }
  if (!signedIn)
    return;

  // Catches its own standard exceptions, so a failed name lookup does not undo a sign-in that has
  // succeeded.
  FetchAndStoreServerName();
  settings->SetIsLoggedIn(true);
  Toast::Reply::Info(TEXT_SIGNED_IN);
}

bool JellyfinAuth::ConfirmUnencryptedSignIn() const
{
  if (!settings->IsInsecureRemoteConnection())
    return true;
  // The dialog call requires this variable, but only the returned answer decides.
  bool cancelled = false;
  const bool confirmed = kodi::gui::dialogs::YesNo::ShowAndGetInput(
      Text(TEXT_UNENCRYPTED_HEADING), Text(TEXT_UNENCRYPTED_QUESTION), cancelled, "", "");
  Logger::Log(LEVEL_INFO, "%s - Sign-in over an unencrypted connection %s", __func__,
              confirmed ? "confirmed" : "declined");
  return confirmed;
}

bool JellyfinAuth::LoginWithPassword()
{
  std::string userName;
  // A cancelled dialog and an empty name both end the sign-in without an error message, as nothing
  // was sent yet.
  if (!kodi::gui::dialogs::Keyboard::ShowAndGetInput(userName, Text(TEXT_USER_NAME), false, false,
                                                     0) ||
      userName.empty())
    return false;
  // An account without a password signs in with an empty one.
  std::string password;
  // The two flags allow an empty text and hide the typing. A cancel is therefore told by the false
  // result, not by an empty password.
  if (!kodi::gui::dialogs::Keyboard::ShowAndGetInput(password, Text(TEXT_PASSWORD), true, true, 0))
    return false;

  if (!NewClient()->AuthenticateByPassword(userName, password))
  {
    Toast::Reply::Error(TEXT_SIGN_IN_FAILED);
    return false;
  }
  return true;
}

bool JellyfinAuth::LoginWithQuickConnect()
{
  // One client serves the whole exchange: the object that starts the request is also the one asked
  // whether it was approved and whether it is still pending. A new client for each poll would not
  // have started any request.
  const std::shared_ptr<JellyfinClient> quickConnect = NewClient();
  std::string code;
  if (!quickConnect->StartQuickConnect(code))
  {
    Logger::Log(LEVEL_WARNING, "%s - Failed to initiate Quick Connect", __func__);
    Toast::Reply::Error(TEXT_QUICK_CONNECT_NOT_STARTED);
    return false;
  }

  Approval approval = Approval::TimedOut;
  {
    CProgress dialog; // closed when it goes out of scope
    ShowCodeDialog(dialog, code);
    approval = WaitForApproval(*quickConnect, dialog, *clock, stop.get());
  }

  // The code dialog is already closed here, so the notifications do not appear while it is open.
  switch (approval)
  {
  case Approval::Granted:
    Logger::Log(LEVEL_INFO, "%s - Quick Connect authenticated", __func__);
    return true;
  // The user's own choice, so it is logged without a notification.
  case Approval::Cancelled:
    Logger::Log(LEVEL_INFO, "%s - Quick Connect cancelled by user", __func__);
    return false;
  case Approval::ExchangeFailed:
    Toast::Reply::Error(TEXT_SIGN_IN_FAILED);
    return false;
  case Approval::TimedOut:
    Logger::Log(LEVEL_ERROR, "%s - Quick Connect timed out", __func__);
    Toast::Reply::Warning(TEXT_QUICK_CONNECT_TIMED_OUT);
    return false;
  case Approval::Stopped:
    Logger::Log(LEVEL_INFO, "%s - Quick Connect ended: the add-on stops", __func__);
    return false;
  }
  // Not reached for the values above, each of which returns; it gives the function a result on
  // every path.
  return false;
}

// ---- sign-out ---------------------------------------------------------------------------------

void JellyfinAuth::RunLogout()
{
  // Comes before the clearing below, because the client is picked by the stored token. Without a
  // token there is no session to end, and only the local values are cleared.
  if (!settings->GetJellyfinAccessToken().empty())
    ClientForStoredCredentials()->Logout();

  // The server address is not cleared, so the next sign-in can use it again.
  settings->SetJellyfinAccessToken("");
  settings->SetJellyfinUserId("");
  settings->SetJellyfinServerName("");
  // Has to be emptied too: FetchAndStoreServerNameInternal fills in the user's name only when none
  // is stored, so the next user would otherwise be shown under the old one.
  settings->SetJellyfinDisplayUsername("");
  settings->SetIsLoggedIn(false);
  Toast::Reply::Info(TEXT_SIGNED_OUT);
  Logger::Log(LEVEL_INFO, "%s - User logged out", __func__);
}

// ---- connection test --------------------------------------------------------------------------

void JellyfinAuth::TestConnection()
{
  try
  {
    TestConnectionInternal();
  }
  catch (const std::exception& e)
  {
    Logger::Log(LEVEL_ERROR, "%s - Exception during connection test: %s", __func__, e.what());
    Toast::Reply::Error(TEXT_TEST_FAILED);
  }
}

void JellyfinAuth::TestConnectionInternal()
{
  if (!ReadSettingsWithServerAddress())
    return;

  // The public information needs no sign-in, so a new user can test the address first.
  const std::shared_ptr<JellyfinClient> tested = NewClient();
  ServerInfo info;
  const Failure failure = tested->FetchServerInfo(info);
  if (failure != Failure::NONE)
  {
    // An answer that is not the server's (a wrong base path behind a proxy answers 404).
    const bool answered = failure == Failure::UNUSABLE_ANSWER || failure == Failure::REFUSED ||
                          failure == Failure::UNAUTHORIZED;
    // The three failures above mean that something replied at the address, which points to a wrong
    // address or path; the others are shown as a failed test.
    Toast::Reply::Error(answered ? TEXT_NOT_A_SERVER : TEXT_TEST_FAILED);
    // The request logged why as the error.
    Logger::Log(LEVEL_WARNING, "%s - Test connection failed: %s", __func__,
                answered ? "no Jellyfin server answered" : "the server could not be reached");
    return;
  }
  const std::string found = info.name + " (Jellyfin " + info.version + ")";
  // A server that was found without a sign-in counts as a good result, so it is shown as
  // information together with the next step. There is no token to check in this case.
  if (!tested->HasCredentials())
  {
    Toast::Reply::Info(Filled(Text(TEXT_FOUND_SIGN_IN_NEXT), {found}));
    Logger::Log(LEVEL_INFO, "%s - Test connection found %s; not signed in", __func__,
                found.c_str());
    return;
  }

  // The public information proved only the address; whether the stored sign-in still holds takes a
  // request of its own.
  switch (tested->CheckToken())
  {
  case Failure::NONE:
    Toast::Reply::Info(Filled(Text(TEXT_CONNECTED_TO), {found}));
    Logger::Log(LEVEL_INFO, "%s - Test connection successful: %s", __func__, found.c_str());
    break;
  // Only this failure means the server turned the token down. The default case must not ask for a
  // new sign-in, since the token may still be good.
  case Failure::UNAUTHORIZED:
    Toast::Reply::Error(TEXT_SIGN_IN_AGAIN);
    Logger::Log(LEVEL_WARNING, "%s - Test connection: the stored sign-in was rejected", __func__);
    break;
  default:
    Toast::Reply::Error(TEXT_TEST_FAILED);
    Logger::Log(LEVEL_WARNING, "%s - Test connection failed: the token check had no answer",
                __func__);
    break;
  }
}

// ---- server name ------------------------------------------------------------------------------

std::string JellyfinAuth::FetchAndStoreServerName()
{
  // Callers get "" after a standard exception and need no handler of their own, which
  // RunLoginInternal relies on.
  try
  {
    return FetchAndStoreServerNameInternal();
  }
  catch (const std::exception& e)
  {
    Logger::Log(LEVEL_ERROR, "%s - Exception fetching server info: %s", __func__, e.what());
    return "";
  }
}

std::string JellyfinAuth::FetchAndStoreServerNameInternal()
{
  // Chosen by the stored token, so that right after a sign-in the user request below does not go
  // out with the previous one.
  const std::shared_ptr<JellyfinClient> server = ClientForStoredCredentials();
  ServerInfo info;
  // A failed request leaves the stored server name as it was.
  if (server->FetchServerInfo(info) == Failure::NONE)
    settings->SetJellyfinServerName(info.name);

  const std::string userId = settings->GetJellyfinUserId();
  // The user is looked up only while no display name is stored, which spares later calls the
  // request.
  if (settings->GetJellyfinDisplayUsername().empty() && !userId.empty())
  {
    // TextMember gives "" for an answer that is no object or has no text name. Nothing is stored
    // then, and the next call tries again.
    const std::string name = TextMember(server->GetUser(userId), "Name");
    if (!name.empty())
      settings->SetJellyfinDisplayUsername(name);
  }
  // The caller receives the server's id; the name goes only into the settings.
  return info.id;
}

} // namespace orvane::jellyfin
