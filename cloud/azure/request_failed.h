// Turning a failed request into RequestFailedException.
//
// The exception's text (what()) is one line:
//   "<status> <reason>"                         always
//   " (<ErrorCode>)"                            when the service named one
//   ": <first line of Message>"                 when it differs from the reason
// e.g. "404 The specified container does not exist. (ContainerNotFound)".
// The reason is the status line's phrase; when the reply had none (HTTP/2),
// the first line of the service's message or the standard phrase stands in.
// With no reply at all: "0 No reply from <scheme://host:port>: <why>", where
// why is the transport's text (connection refused, timeout, ...); with a
// reply the transport refused (a body past its cap, a reply that declares no
// length or is not as long as it declared) "0 Unusable reply from ...".
// Neither form shows a path, a query (a SAS) or a header value.
#ifndef CLOUD_AZURE_REQUEST_FAILED_H_
#define CLOUD_AZURE_REQUEST_FAILED_H_

#include <string>

#include "cloud/azure/blob_client.h"
#include "cloud/http/http.h"

namespace cloud {
namespace azure {

// From an HTTP reply with a non-2xx status: ErrorCode from the Error body's
// Code, else the x-ms-error-code header (HEAD replies carry no body); Message
// from the body's Message. Both are bounded (xml::CutForShowing): longer ones
// are cut and end with a marker.
RequestFailedException RequestFailedFromResponse(const http::Response& response);

// From a request that got no usable reply; origin is "scheme://host[:port]".
RequestFailedException RequestFailedNoReply(const http::TransportError& error, const std::string& origin);

}  // namespace azure
}  // namespace cloud

#endif  // CLOUD_AZURE_REQUEST_FAILED_H_
