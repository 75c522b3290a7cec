/*
 * Escapes text from a store or a file name so that it shows on one line, and writes it.
 * EscapeControlCharacters copies byte by byte and checks each byte in order: first backslash, line
 * feed, carriage return and tab, then other C0 bytes and DEL, then 0xC2 followed by a C1 byte,
 * taken as one unit. WriteEscapedLine uses it with backslashes kept and writes the whole line at
 * once.
 */
#include "cloud/base/terminal_text.h"

#include <cstddef>
#include <ostream>
#include <string>

namespace cloud {
namespace base {

std::string EscapeControlCharacters(const std::string& text, Backslash backslash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        // With kKept a backslash passes as one byte, so text that already reads "\x1B" cannot be
        // told from an escaped ESC.
        out += backslash == Backslash::kDoubled ? "\\\\" : "\\";
        continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // For ESC (0x1B), kHex[1] and kHex[11] give "\x1B".
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control character (U+0080 to U+009F) in UTF-8, NEL and CSI among them.
      const unsigned char c1 = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out.push_back(kHex[c1 >> 4]);
      out.push_back(kHex[c1 & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void WriteEscapedLine(std::ostream& out, const std::string& message) {
  // The text and its line feed are built first, so one write carries the whole line.
  const std::string line = EscapeControlCharacters(message, Backslash::kKept) + "\n";
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

}  // namespace base
}  // namespace cloud
