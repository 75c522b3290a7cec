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

}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_LOGGING_H_
