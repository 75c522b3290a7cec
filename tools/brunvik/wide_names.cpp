/*
 * Turns byte strings that mix UTF-8 with text in the ANSI code page into pure UTF-8, and from
 * there into UTF-16. Utf8OrAnsi walks the text, copies each sequence that Utf8SequenceAt accepts
 * as it is, and hands each run of other bytes to Widen with CP_ACP before writing it back as
 * UTF-8. WideFromUtf8 applies that step before the wide conversion.
 */
#include "tools/brunvik/wide_names.h"

#ifdef _WIN32
#include <windows.h>

namespace zorv {

namespace {

// The length of the UTF-8 sequence at text[at], or 0 when the bytes there
// are not one (overlong forms, surrogates and values past U+10FFFF are not).
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned min;
  unsigned value;
  // C0 and C1 are not accepted as leads because every two-byte form they start is overlong. For
  // example, C3 A9 gives value (3 << 6) | 0x29 = 0xE9, which is at least min 0x80, so the length
  // is 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

std::wstring Widen(const char* text, std::size_t length, UINT code_page) {
  if (length == 0) return std::wstring();
  const int n = MultiByteToWideChar(code_page, 0, text, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, text, static_cast<int>(length), &out[0], n);
  return out;
}

}  // namespace

std::string Utf8OrAnsi(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = Utf8SequenceAt(text, at);
    if (length > 0) {
      out.append(text, at, length);
      at += length;
      continue;
    }
    std::size_t end = at + 1;
    while (end < text.size() && Utf8SequenceAt(text, end) == 0) ++end;
    const std::wstring wide = Widen(text.data() + at, end - at, CP_ACP);
    out += Utf8FromWide(wide);
    at = end;
  }
  return out;
}

std::wstring WideFromUtf8(const std::string& text) { return cloud::base::WideFromUtf8(Utf8OrAnsi(text)); }

}  // namespace zorv

#endif  // _WIN32
