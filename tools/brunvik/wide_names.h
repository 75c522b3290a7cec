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

namespace zorv {

// UTF-16 of UTF-8 text. Bytes that are not UTF-8 are taken in the ANSI code
// page (see Utf8OrAnsi), so that they still name what they named before.
std::wstring WideFromUtf8(const std::string& text);

std::string Utf8FromWide(const wchar_t* text, std::size_t length);
inline std::string Utf8FromWide(const std::wstring& text) { return Utf8FromWide(text.data(), text.size()); }

// `text` with each run of bytes that are not UTF-8 read in the ANSI code
// page and written as UTF-8; UTF-8 sequences are kept as they are. Text a
// user saved as UTF-8 (what Notepad writes) comes back unchanged, and a file
// saved in the ANSI code page still says what it said.
std::string Utf8OrAnsi(const std::string& text);

// The environment variable `name` (UTF-8), read in UTF-16 as Windows keeps
// the environment, as UTF-8: the ANSI copy that getenv reads has every
// character outside the code page turned into another. False when unset.
bool GetEnvironmentUtf8(const std::string& name, std::string* value);

}  // namespace zorv

#endif  // _WIN32
#endif  // TOOLS_BRUNVIK_WIDE_NAMES_H_
