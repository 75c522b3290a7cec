// Names on Windows: the programs keep every text as UTF-8 inside, and turn
// it into UTF-16 where they hand a name to the system, so that no name is
// ever turned into another one through the ANSI code page's "best fit".
#ifndef TOOLS_BRUNVIK_WIDE_NAMES_H_
#define TOOLS_BRUNVIK_WIDE_NAMES_H_

#ifdef _WIN32
// No <windows.h> here: its macros would rename functions of the includer
// (GetPrivateProfileString among them).
#include <cstddef>
#include <string>

#include "cloud/base/wide_text.h"

namespace zorv {

using cloud::base::GetEnvironmentUtf8;
using cloud::base::Utf8FromWide;

// UTF-16 of UTF-8 text. Bytes that are not UTF-8 are taken in the ANSI code
// page (see Utf8OrAnsi), so that they still name what they named before.
std::wstring WideFromUtf8(const std::string& text);

// `text` with each run of bytes that are not UTF-8 read in the ANSI code
// page and written as UTF-8; UTF-8 sequences are kept as they are. Text a
// user saved as UTF-8 (what Notepad writes) comes back unchanged, and a file
// saved in the ANSI code page still says what it said.
std::string Utf8OrAnsi(const std::string& text);

}  // namespace zorv

#endif  // _WIN32
#endif  // TOOLS_BRUNVIK_WIDE_NAMES_H_
