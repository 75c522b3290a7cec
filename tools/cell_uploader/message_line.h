// Where every line Quindle writes goes through. Its messages hold texts from
// outside the program (the configuration's values, the program's name,
// exception texts of the store layers), so control characters are escaped
// here (cloud/base/terminal_text.h; backslashes are kept, as Windows paths
// hold them), and each message stays one line.
#ifndef TOOLS_CELL_UPLOADER_MESSAGE_LINE_H_
#define TOOLS_CELL_UPLOADER_MESSAGE_LINE_H_

#include <ostream>
#include <string>

// Writes `message`, escaped, and a line feed with one stream write, so that
// lines of upload threads failing at the same time do not interleave, and
// flushes.
void WriteMessageLine(std::ostream& out, const std::string& message);

#endif  // TOOLS_CELL_UPLOADER_MESSAGE_LINE_H_
