/*
 * Converts text between UTF-8 and UTF-16 with the Windows conversion calls, and reads environment
 * variables through the wide API. Each conversion calls the system twice: first with no buffer to
 * learn the length, then into a string of exactly that size. Empty input, or a length the system
 * does not report, yields an empty string.
 */
#include "cloud/base/wide_text.h"

#ifdef _WIN32
#include <windows.h>

namespace cloud {
namespace base {

std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
  if (text == nullptr || length == 0) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring WideFromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

bool GetEnvironmentUtf8(const std::string& name, std::string* value) {
  const std::wstring wide_name = WideFromUtf8(name);
  std::wstring buffer(256, L'\0');
  // A variable that another thread keeps growing is given a few tries.
  for (int tries = 0; tries < 8; ++tries) {
    // Clearing the last error first lets a zero result be told apart: an unset variable reports
    // not-found, while an existing empty variable does not.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    // A count below the buffer size means the value fit, and n then excludes the closing NUL.
    if (n < buffer.size()) {
      *value = Utf8FromWide(buffer.data(), n);
      return true;
    }
    buffer.assign(n, L'\0');  // n is the size needed, with the closing NUL
  }
  // After eight growths without the value fitting, it is reported as unset.
  return false;
}

}  // namespace base
}  // namespace cloud

#endif  // _WIN32
