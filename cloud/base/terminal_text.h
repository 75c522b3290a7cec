// Control characters made visible, for every text that came from a store or
// a file name (object names, error messages, reason phrases, paths) before it
// is written to a terminal or into a log line. A store that others write to,
// or one reached over plain HTTP, must not be able to retitle, clear or
// otherwise drive the reader's terminal, nor start a line of its own.
#ifndef CLOUD_BASE_TERMINAL_TEXT_H_
#define CLOUD_BASE_TERMINAL_TEXT_H_

#include <ostream>
#include <string>

namespace cloud {
namespace base {

// Whether a backslash is doubled. The log lines double it, so that an escape
// found in a log line was made by the escaping. Program messages keep it as
// it is: their paths are Windows paths too ("C:\data\cells"), and those read
// far more often than a name holding the literal text "\x1B", which then
// reads like an escaped ESC.
enum class Backslash { kKept, kDoubled };

// `text` with line feed, carriage return and tab written as \n, \r and \t,
// every other C0 control character (NUL included) and DEL as \xHH (upper-case
// hex), and the C1 control characters U+0080 to U+009F, which some terminals
// act on, when written in UTF-8 (0xC2 0x80 to 0xC2 0x9F) as \u00HH. Every
// other byte is kept as it is, UTF-8 beyond the C1 range and bytes that are
// not UTF-8 included (a lone 0x9B is left: a UTF-8 terminal shows it as an
// invalid character and does not act on it). The result holds no byte below
// 0x20 and no DEL, so it stays on one line.
std::string EscapeControlCharacters(const std::string& text, Backslash backslash);

// Writes `message`, escaped with its backslashes kept, and a line feed to
// `out` in one stream write, so that lines of threads failing at the same
// time do not interleave, and flushes. Every message line of both programs
// goes through here.
void WriteEscapedLine(std::ostream& out, const std::string& message);

}  // namespace base
}  // namespace cloud

#endif  // CLOUD_BASE_TERMINAL_TEXT_H_
