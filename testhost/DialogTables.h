// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "Guarded.h"

#include <kodi/AddonBase.h>
#include <kodi/c-api/gui/definitions.h>
#include <kodi/c-api/gui/dialogs/keyboard.h>
#include <kodi/c-api/gui/dialogs/progress.h>
#include <kodi/c-api/gui/dialogs/select.h>
#include <kodi/c-api/gui/dialogs/yes_no.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testhost
{

struct ProgressDialogState
{
  std::string heading;
  std::map<unsigned int, std::string> lines;
  bool canCancel = false;
  bool barShown = false;
  bool opened = false;
  int percentage = 0;
  int polls = 0;
  bool deleted = false;
};

struct SelectCall
{
  std::string heading;
  std::vector<std::string> entries;
  int selected;
};

struct YesNoCall
{
  std::string heading;
  std::string text;
};

struct KeyboardCall
{
  std::string heading;
  std::string initialText;
  bool allowEmpty;
  bool hidden;
};

// Kodi's select, yes/no, keyboard and progress dialogs (the kodi_gui tables), answered from a
// script the test queues, with every call recorded.
class DialogTables
{
public:
  // Answers are taken in order; an empty script cancels.
  void QueueSelectAnswer(int index);
  void QueueKeyboardAnswer(bool confirmed, const std::string& text);
  // true: "yes"; false: "no". An empty script closes the dialog without an answer ("no").
  void QueueYesNoAnswer(bool yes);
  // The next progress dialog reports "cancelled" after this many polls (-1: never).
  void SetProgressCancelAfterPolls(int polls);
  std::vector<SelectCall> SelectCalls() const;
  std::vector<KeyboardCall> KeyboardCalls() const;
  std::vector<YesNoCall> YesNoCalls() const;
  std::vector<ProgressDialogState> ProgressDialogs() const;

protected:
  DialogTables() = default; // only KodiHost is one

  void Install(AddonToKodiFuncTable_Addon& toKodi);
  // Forgets the script and every recorded dialog.
  void Clear();

private:
  friend struct DialogCalls;

  struct Script
  {
    std::deque<int> selectAnswers;
    std::deque<std::pair<bool, std::string>> keyboardAnswers;
    std::deque<bool> yesNoAnswers;
    std::vector<YesNoCall> yesNoCalls;
    std::vector<SelectCall> selectCalls;
    std::vector<KeyboardCall> keyboardCalls;
    // Owned here so that a dialog the add-on still holds stays readable.
    std::vector<std::unique_ptr<ProgressDialogState>> progressDialogs;
    int progressCancelAfterPolls = -1;
  };

  Guarded<Script> script;
  AddonToKodiFuncTable_kodi_gui_dialogSelect select{};
  AddonToKodiFuncTable_kodi_gui_dialogKeyboard keyboard{};
  AddonToKodiFuncTable_kodi_gui_dialogYesNo yesNo{};
  AddonToKodiFuncTable_kodi_gui_dialogProgress progress{};
  AddonToKodiFuncTable_kodi_gui gui{};
};

} // namespace testhost
