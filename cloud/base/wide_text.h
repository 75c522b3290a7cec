// Text on Windows: every layer keeps text as UTF-8 and turns it into UTF-16
// only where it hands it to the system, and back where the system hands it
// over, so that no text passes through the ANSI code page, whose "best fit"
// turns characters outside it into others.
#ifndef CLOUD_BASE_WIDE_TEXT_H_
#define CLOUD_BASE_WIDE_TEXT_H_

#ifdef _WIN32
// No <windows.h> here: its macros would rename functions of the includer
// (GetPrivateProfileString among them).
#include <cstddef>
#include <string>

namespace cloud {
namespace base {

// UTF-8 of `length` UTF-16 units at `text` (empty for none).
std::string Utf8FromWide(const wchar_t* text, std::size_t length);
inline std::string Utf8FromWide(const std::wstring& text) { return Utf8FromWide(text.data(), text.size()); }

// UTF-16 of UTF-8 text; a byte that is not UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(const std::string& text);

// The environment variable `name` (UTF-8), read in UTF-16 as Windows keeps
// the environment, as UTF-8: the ANSI copy that getenv reads has every
// character outside the code page turned into another. False when unset.
bool GetEnvironmentUtf8(const std::string& name, std::string* value);

}  // namespace base
}  // namespace cloud

#endif  // _WIN32
#endif  // CLOUD_BASE_WIDE_TEXT_H_
