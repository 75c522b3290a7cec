/*
 * Writes each message as one escaped line, progress to standard output and errors to standard
 * error, through WriteEscapedLine.
 */
#include "tools/brunvik/messages.h"

#include <iostream>
#include <string>

#include "cloud/base/terminal_text.h"

namespace brunvik {

void PrintLine(const std::string& message) { cloud::base::WriteEscapedLine(std::cout, message); }

void PrintError(const std::string& message) { cloud::base::WriteEscapedLine(std::cerr, message); }

}  // namespace brunvik
