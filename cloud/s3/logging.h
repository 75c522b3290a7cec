// Writing to the installed log system from inside the S3 layer. Callers build
// a message only when LogEnabled() says its level is on, and never put a
// secret (secret key, signature, Authorization header) into one.
#ifndef CLOUD_S3_LOGGING_H_
#define CLOUD_S3_LOGGING_H_

#include <string>

#include "cloud/s3/s3_client.h"

namespace cloud {
namespace s3 {

bool LogEnabled(LogLevel level);
void LogLine(LogLevel level, const std::string& tag, const std::string& message);

// The text as DefaultLogSystem writes it into its one line: a backslash as
// \\, line feed, carriage return and tab as \n, \r, \t, other C0 control
// characters and DEL as \xHH, and the C1 control characters (U+0080 to
// U+009F, in UTF-8) as \u00HH. Everything else is kept byte for byte.
std::string EscapeForLogLine(const std::string& text);

}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_LOGGING_H_
