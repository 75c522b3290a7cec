// Where every line brunvik writes goes through: progress to standard output,
// errors to standard error, one line per message. A message holds object
// names, local paths and store texts (error messages, reason phrases,
// exception texts), so its control characters are escaped here, in the one
// place both stores' messages pass (cloud/base/terminal_text.h; backslashes
// are kept). The usage text, fixed, is the only output that does not pass.
#ifndef TOOLS_BRUNVIK_MESSAGES_H_
#define TOOLS_BRUNVIK_MESSAGES_H_

#include <string>

namespace brunvik {

// Writes `message`, escaped, and a line feed to standard output, and flushes.
void PrintLine(const std::string& message);

// Writes `message`, escaped, and a line feed to standard error.
void PrintError(const std::string& message);

}  // namespace brunvik

#endif  // TOOLS_BRUNVIK_MESSAGES_H_
