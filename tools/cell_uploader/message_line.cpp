/*
 * Turns a message into one escaped line, built whole before a single write, then flushed.
 */
#include "tools/cell_uploader/message_line.h"

#include "cloud/base/terminal_text.h"

void WriteMessageLine(std::ostream& out, const std::string& message) {
  const std::string line =
      cloud::base::EscapeControlCharacters(message, cloud::base::Backslash::kKept) + "\n";
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}
