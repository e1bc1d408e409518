// SPDX-License-Identifier: GPL-2.0-or-later
#include "DialogTables.h"

#include "CStrings.h"
#include "KodiTestHost.h"

namespace testhost
{

// The tables' entries: what the add-on's kodi::gui::dialogs calls reach.
struct DialogCalls
{
  using Script = DialogTables::Script;

  // What the add-on holds for an open progress dialog.
  struct ProgressHandle
  {
    DialogTables& dialogs;
    // Owned by the script through a unique_ptr, so the reference holds when the vector of dialogs
    // grows.
    ProgressDialogState& state;
    // Copied from the script when the dialog is created; a later SetProgressCancelAfterPolls
    // affects only dialogs created after it.
    int cancelAfterPolls;
  };

  static DialogTables& Dialogs(void* kodiBase) { return HostPart<DialogTables>(kodiBase); }

  // Takes the next queued index as the user's choice; -1 stands for a cancelled dialog when
  // nothing is queued.
  static int SelectOpen(void* kodiBase, const char* heading, const char* entries[],
                        unsigned int size, int selected, unsigned int)
  {
    // The entry pointers belong to the caller, so the record keeps its own copies of the texts.
    std::vector<std::string> list;
    for (unsigned int i = 0; i < size; ++i)
      list.push_back(TextOf(entries[i]));
    return Dialogs(kodiBase).script.With(
        [&](Script& script)
        {
          // Recorded before the queue is looked at, so a call without a queued answer still shows
          // up in SelectCalls.
          script.selectCalls.push_back({TextOf(heading), list, selected});
          if (script.selectAnswers.empty())
            return -1;
          const int answer = script.selectAnswers.front();
          script.selectAnswers.pop_front();
          return answer;
        });
  }

  // Sets textOut only when it returns true; on a cancelled dialog the caller's pointer is left as
  // it was.
  static bool KeyboardWithHeading(void* kodiBase, const char* textIn, char** textOut,
                                  const char* heading, bool allowEmpty, bool hidden, unsigned int)
  {
    return Dialogs(kodiBase).script.With(
        [&](Script& script)
        {
          script.keyboardCalls.push_back({TextOf(heading), TextOf(textIn), allowEmpty, hidden});
          if (script.keyboardAnswers.empty())
            return false;
          // Copied out of the queue, because pop_front destroys the queued pair while its text is
          // still needed below.
          const auto [typed, text] = script.keyboardAnswers.front();
          script.keyboardAnswers.pop_front();
          // Like Kodi's keyboard, an empty text counts as cancelled unless the caller allows it.
          const bool confirmed = typed && (allowEmpty || !text.empty());
          if (confirmed)
            *textOut = CopyForAddon(text);
          return confirmed;
        });
  }

  // "No" and a closed dialog both return false, and canceled tells them apart: a queued false
  // leaves it false, an empty queue sets it to true.
  static bool YesNoSingleText(void* kodiBase, const char* heading, const char* text, bool* canceled,
                              const char*, const char*)
  {
    return Dialogs(kodiBase).script.With(
        [&](Script& script)
        {
          script.yesNoCalls.push_back({TextOf(heading), TextOf(text)});
          *canceled = script.yesNoAnswers.empty();
          if (*canceled)
            return false;
          const bool yes = script.yesNoAnswers.front();
          script.yesNoAnswers.pop_front();
          return yes;
        });
  }

  // Makes two objects with different lifetimes: the state, which the script keeps for the test,
  // and the handle, which the add-on holds until ProgressDelete frees it.
  static KODI_GUI_HANDLE ProgressNew(void* kodiBase)
  {
    DialogTables& dialogs = Dialogs(kodiBase);
    return dialogs.script.With(
        [&](Script& script)
        {
          script.progressDialogs.push_back(std::make_unique<ProgressDialogState>());
          return new ProgressHandle{dialogs, *script.progressDialogs.back(),
                                    script.progressCancelAfterPolls};
        });
  }

  // Runs change on the handle's dialog under the script's lock, and returns what it returns.
  template <typename Change> static auto WithDialog(KODI_GUI_HANDLE handle, Change change)
  {
    // The handle must come from ProgressNew and must not have been through ProgressDelete yet.
    auto& progress = *static_cast<ProgressHandle*>(handle);
    return progress.dialogs.script.With([&](Script&) { return change(progress.state); });
  }

  // Frees the handle only. The state stays in the script, marked as deleted, so a test can check
  // that the add-on disposed of its dialog.
  static void ProgressDelete(void*, KODI_GUI_HANDLE handle)
  {
    // Has to come before the delete, since the state is reached through the handle.
    WithDialog(handle, [](ProgressDialogState& d) { d.deleted = true; });
    delete static_cast<ProgressHandle*>(handle);
  }

  static void ProgressOpen(void*, KODI_GUI_HANDLE h)
  {
    WithDialog(h, [](ProgressDialogState& d) { d.opened = true; });
  }

  static void ProgressHeading(void*, KODI_GUI_HANDLE h, const char* text)
  {
    WithDialog(h, [&](ProgressDialogState& d) { d.heading = TextOf(text); });
  }

  static void ProgressLine(void*, KODI_GUI_HANDLE h, unsigned int line, const char* text)
  {
    // The line number is a map key: setting a line again replaces its text, and lines never set
    // have no entry.
    WithDialog(h, [&](ProgressDialogState& d) { d.lines[line] = TextOf(text); });
  }

  static void ProgressCanCancel(void*, KODI_GUI_HANDLE h, bool canCancel)
  {
    WithDialog(h, [&](ProgressDialogState& d) { d.canCancel = canCancel; });
  }

  // Counts the poll first and then compares. With a limit of 2 the first two polls return false
  // and the third and later ones true; with 0 the first poll already returns true; a negative
  // limit never cancels.
  static bool ProgressIsCanceled(void*, KODI_GUI_HANDLE h)
  {
    // Needs no lock, as the value does not change after ProgressNew.
    const int cancelAfter = static_cast<ProgressHandle*>(h)->cancelAfterPolls;
    return WithDialog(h,
                      [&](ProgressDialogState& d)
                      {
                        ++d.polls;
                        return cancelAfter >= 0 && d.polls > cancelAfter;
                      });
  }

  static void ProgressPercentage(void*, KODI_GUI_HANDLE h, int percentage)
  {
    WithDialog(h, [&](ProgressDialogState& d) { d.percentage = percentage; });
  }

  static void ProgressBar(void*, KODI_GUI_HANDLE h, bool shown)
  {
    WithDialog(h, [&](ProgressDialogState& d) { d.barShown = shown; });
  }
};

// Hands out pointers to this object's own tables, so the object must stay in place for as long as
// the add-on can call them. Entries not assigned here stay null, so a dialog function the add-on
// newly uses needs its entry added.
void DialogTables::Install(AddonToKodiFuncTable_Addon& toKodi)
{
  select.open = DialogCalls::SelectOpen;
  keyboard.show_and_get_input_with_head = DialogCalls::KeyboardWithHeading;
  yesNo.show_and_get_input_single_text = DialogCalls::YesNoSingleText;
  progress.new_dialog = DialogCalls::ProgressNew;
  progress.delete_dialog = DialogCalls::ProgressDelete;
  progress.open = DialogCalls::ProgressOpen;
  progress.set_heading = DialogCalls::ProgressHeading;
  progress.set_line = DialogCalls::ProgressLine;
  progress.set_can_cancel = DialogCalls::ProgressCanCancel;
  progress.is_canceled = DialogCalls::ProgressIsCanceled;
  progress.set_percentage = DialogCalls::ProgressPercentage;
  progress.show_progress_bar = DialogCalls::ProgressBar;
  gui.dialogSelect = &select;
  gui.dialogKeyboard = &keyboard;
  gui.dialogYesNo = &yesNo;
  gui.dialogProgress = &progress;
  toKodi.kodi_gui = &gui;
}

// Also drops the dialog states that open handles refer to, so the add-on must have deleted its
// progress dialogs before this runs. The poll limit returns to -1.
void DialogTables::Clear()
{
  script.Assign({});
}

void DialogTables::QueueSelectAnswer(int index)
{
  script.With([&](Script& s) { s.selectAnswers.push_back(index); });
}

// The text matters only when confirmed is true; otherwise the add-on's call fails without
// receiving it.
void DialogTables::QueueKeyboardAnswer(bool confirmed, const std::string& text)
{
  script.With([&](Script& s) { s.keyboardAnswers.emplace_back(confirmed, text); });
}

void DialogTables::QueueYesNoAnswer(bool yes)
{
  script.With([&](Script& s) { s.yesNoAnswers.push_back(yes); });
}

void DialogTables::SetProgressCancelAfterPolls(int polls)
{
  script.With([&](Script& s) { s.progressCancelAfterPolls = polls; });
}

// Returns a copy taken under the lock, so a test can read it while add-on threads record further
// calls.
std::vector<SelectCall> DialogTables::SelectCalls() const
{
  return script.With([](const Script& s) { return s.selectCalls; });
}

std::vector<KeyboardCall> DialogTables::KeyboardCalls() const
{
  return script.With([](const Script& s) { return s.keyboardCalls; });
}

std::vector<YesNoCall> DialogTables::YesNoCalls() const
{
  return script.With([](const Script& s) { return s.yesNoCalls; });
}

std::vector<ProgressDialogState> DialogTables::ProgressDialogs() const
{
  return script.With(
      [](const Script& s)
      {
        // The unique_ptrs cannot be copied, so the states themselves are: a snapshot in order of
        // creation, deleted dialogs included.
        std::vector<ProgressDialogState> dialogs;
        for (const auto& dialog : s.progressDialogs)
          dialogs.push_back(*dialog);
        return dialogs;
      });
}

} // namespace testhost
