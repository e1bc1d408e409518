// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <map>
#include <string>

namespace testhost
{

// The texts of a gettext .po file as Kodi reads an add-on's strings: by the number in each
// entry's msgctxt "#NUMBER", with the msgid as the text. A missing file reads as no strings.
std::map<long, std::string> ReadPoStrings(const std::string& poFile);

} // namespace testhost
