// The retry loop of every Blob service request, with its three questions
// kept apart: which failures retry (IsRetryableStatus, and every attempt
// that got no reply), how long to wait (RetryDelayFor), how many times
// (RetryOptions::MaxRetries).
//
// Waits: a delay the reply asks for (retry-after-ms or x-ms-retry-after-ms in
// milliseconds, Retry-After in whole seconds) is used as it is; otherwise
// RetryDelay * 2^(retry - 1) * jitter with jitter uniform in [0.8, 1.3]. Either
// is capped at MaxRetryDelay, so no request waits longer than that between
// attempts.
#ifndef CLOUD_AZURE_RETRY_H_
#define CLOUD_AZURE_RETRY_H_

#include <chrono>
#include <functional>

#include "cloud/azure/blob_client.h"
#include "cloud/http/http.h"

namespace cloud {
namespace azure {

// 408, 500, 502, 503 and 504. Every other status is the final answer.
bool IsRetryableStatus(long status);

// retry is 1 for the wait before the second attempt. reply is the failed
// attempt's reply, nullptr when there was none.
std::chrono::milliseconds RetryDelayFor(const RetryOptions& options, int retry, double jitter,
                                        const http::Response* reply);

// Uniform in [0.8, 1.3]; safe from any thread.
double RandomJitter();

// One attempt sends the request once, as Transport::Perform does: true with
// the reply filled in, false with the error filled in when no reply came. An
// attempt that fails locally throws, which ends the loop.
using Attempt = std::function<bool(http::Response*, http::TransportError*)>;

// Runs attempts until one gives a reply whose status does not retry, or
// 1 + MaxRetries attempts are spent, waiting through options.Sleeper (a real
// sleep when unset) in between. Returns what the last attempt returned.
bool RunWithRetries(const RetryOptions& options, const Attempt& attempt, http::Response* response,
                    http::TransportError* error);

}  // namespace azure
}  // namespace cloud

#endif  // CLOUD_AZURE_RETRY_H_
