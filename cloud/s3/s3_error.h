// Turns what one S3 request brought back (a reply, or a transport failure)
// into the client's Error: the one place that decides codes, messages,
// response codes and whether a failure is worth retrying.
#ifndef CLOUD_S3_S3_ERROR_H_
#define CLOUD_S3_S3_ERROR_H_

#include <string>

#include "cloud/http/http.h"
#include "cloud/s3/s3_client.h"

namespace cloud {
namespace s3 {

// What came back from one attempt that did not succeed.
struct FailedReply {
  bool replied = false;            // false: no HTTP reply (see transport)
  long status = 0;                 // HTTP status when replied
  std::string reason;              // reason phrase when replied
  std::string body;                // error body when replied (may be empty)
  http::TransportError transport;  // when not replied
};

// Retryable: transport failures other than local read/write errors; the S3
// throttling and transient codes (SlowDown, Throttling, RequestTimeout,
// InternalError, ...); without such a code, status 5xx (501 aside), 429, 408.
// Never: auth failures, missing buckets and keys, other 4xx.
// The code and message taken from the body are bounded (xml::CutForShowing):
// longer ones are cut and end with a marker.
Error MapError(const FailedReply& reply);

}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_S3_ERROR_H_
