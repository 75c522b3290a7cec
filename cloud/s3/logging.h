// Writing to the installed log system from inside the S3 layer. Callers build
// a message only when LogEnabled() says its level is on, and never put a
// secret (secret key, signature, Authorization header) into one.
#ifndef CLOUD_S3_LOGGING_H_
#define CLOUD_S3_LOGGING_H_

#include <string>

#include "cloud/base/terminal_text.h"
#include "cloud/s3/s3_client.h"

namespace cloud {
namespace s3 {

bool LogEnabled(LogLevel level);
void LogLine(LogLevel level, const std::string& tag, const std::string& message);

// The text as DefaultLogSystem writes it into its one line: control
// characters made visible by the one escaping of the project
// (cloud/base/terminal_text.h), a backslash doubled.
inline std::string EscapeForLogLine(const std::string& text) {
  return base::EscapeControlCharacters(text, base::Backslash::kDoubled);
}

}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_LOGGING_H_
