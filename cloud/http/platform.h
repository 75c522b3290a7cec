// The seam between the transport's common checks (http.cpp) and the
// platform's HTTP client: curl_transport.cpp on Linux, the WinHTTP one on
// Windows. The build compiles exactly one of them.
//
// What the platform transport must do with a Request:
// - send it as given (method, URL path as is, headers, the body with an
//   exact Content-Length for PUT and POST, no "Expect: 100-continue"), with
//   the attempt bounds of http.h (connect_timeout_ms, and stall_timeout_s at
//   under min_bytes_per_second);
// - send the body from its first byte on every attempt it makes on the wire
//   (Rewind() before any resend; a body that cannot rewind fails kBodyRead);
// - fill Response::status, reason and headers before any body byte, then
//   hand every body byte, whatever the status, to Request::sink (always set
//   by the common layer); when the sink refuses, stop and fail kBodyWrite;
// - return false with a TransportError whose kind says why when no complete
//   reply arrived (a body shorter than its Content-Length, or a chunked body
//   cut off, is kConnectionLost).
// The common layer decides what is kept, capped and accepted.
#ifndef CLOUD_HTTP_PLATFORM_H_
#define CLOUD_HTTP_PLATFORM_H_

#include "cloud/http/http.h"

namespace cloud {
namespace http {

// The process-wide platform transport (never destroyed).
Transport& PlatformTransport();

}  // namespace http
}  // namespace cloud

#endif  // CLOUD_HTTP_PLATFORM_H_
