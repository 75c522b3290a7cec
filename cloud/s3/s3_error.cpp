/*
 * Turns one failed S3 attempt into the client's Error. With no reply, the response code stays -1
 * and the transport failure decides the message and whether to retry. A reply whose body parses as
 * an Error with a Code takes that code and message, and the code decides retry before the status
 * does. Any other reply gets a message built from its status line and a retry verdict from the
 * status alone.
 */
#include "cloud/s3/s3_error.h"

#include <cstring>

#include "cloud/s3/s3_xml.h"
#include "cloud/xml/xml.h"

namespace cloud {
namespace s3 {

namespace {

// A code here retries even when its status alone would not, for example RequestTimeout sent with a
// 400.
const char* const kRetryableCodes[] = {
    "InternalError",          "InternalFailure",
    "InternalServerError",    "ServiceUnavailable",
    "ServiceUnavailableError", "ServiceUnavailableException",
    "SlowDown",               "SlowDownException",
    "Throttling",             "ThrottlingException",
    "ThrottledException",     "RequestThrottled",
    "RequestThrottledException", "RequestTimeout",
    "RequestTimeoutException", "RequestExpired",
    "BandwidthLimitExceeded",
    "TooManyRequestsException", "PriorRequestNotComplete",
};

// Codes that mean "do not try again" whatever status they came with.
const char* const kFinalCodes[] = {
    "NoSuchBucket",       "NoSuchKey",           "NoSuchUpload",
    "AccessDenied",       "SignatureDoesNotMatch", "InvalidAccessKeyId",
    "BucketAlreadyExists", "BucketAlreadyOwnedByYou", "NotImplemented",
};

// A linear, case-sensitive exact match; the caller passes n as the array's element count, found
// with sizeof.
bool InList(const std::string& code, const char* const* list, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (code == list[i]) return true;
  }
  return false;
}

bool RetryableStatus(long status) {
  // 501 is ruled out first, so 503, 429 and 408 retry while 501 and 404 do not.
  if (status == 501) return false;
  return (status >= 500 && status <= 599) || status == 429 || status == 408;
}

std::string StatusText(long status, const std::string& reason) {
  std::string text = "HTTP " + std::to_string(status);
  if (!reason.empty()) text += " " + reason;
  return text;
}

}  // namespace

Error MapError(const FailedReply& reply) {
  Error error;
  if (!reply.replied) {
    error.response_code = -1;
    error.message = http::DescribeFailure(reply.transport);
    // A local file that cannot be read or written, a rejected certificate or
    // a reply too large to keep fail again on a retry.
    error.retryable = reply.transport.Retryable();
    return error;
  }
  error.response_code = static_cast<int>(reply.status);
  ErrorBody body;
  // A body that parses but has an empty Code falls through and is reported as unreadable.
  if (!reply.body.empty() && ParseErrorBody(reply.body, &body) && !body.code.empty()) {
    // The texts are shown and logged: a body cannot make them large.
    error.code = xml::CutForShowing(body.code);
    // With no Message, the code stands in as the message.
    error.message = xml::CutForShowing(!body.message.empty() ? body.message : body.code);
    if (InList(body.code, kRetryableCodes, sizeof(kRetryableCodes) / sizeof(kRetryableCodes[0]))) {
      error.retryable = true;
    } else if (InList(body.code, kFinalCodes, sizeof(kFinalCodes) / sizeof(kFinalCodes[0]))) {
      error.retryable = false;
    } else {
      error.retryable = RetryableStatus(reply.status);
    }
    return error;
  }
  error.message = reply.body.empty() ? "No response body (" + StatusText(reply.status, reply.reason) + ")"
                                     : "Unreadable error response (" +
                                           StatusText(reply.status, reply.reason) + ")";
  error.retryable = RetryableStatus(reply.status);
  return error;
}

}  // namespace s3
}  // namespace cloud
