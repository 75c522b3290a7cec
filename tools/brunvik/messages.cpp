#include "tools/brunvik/messages.h"

#include <iostream>
#include <string>

#include "cloud/base/terminal_text.h"

namespace brunvik {
namespace {

void WriteLine(std::ostream& out, const std::string& message) {
  const std::string line =
      cloud::base::EscapeControlCharacters(message, cloud::base::Backslash::kKept) + "\n";
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}

}  // namespace

void PrintLine(const std::string& message) { WriteLine(std::cout, message); }

void PrintError(const std::string& message) { WriteLine(std::cerr, message); }

}  // namespace brunvik
