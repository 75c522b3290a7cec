/*
 * Runs one request with retries and picks the waits between attempts. RunWithRetries calls the
 * attempt and asks IsRetryableStatus about a reply, or the transport error's own Retryable() when
 * no reply came. Between attempts it sleeps for RetryDelayFor, which uses a wait named in the
 * reply's headers when one parses, and otherwise doubles the base delay per retry and scales it by
 * RandomJitter; the result is capped either way. The response and error are reset before each
 * attempt, so on return they hold only the last attempt's outcome.
 */
#include "cloud/azure/retry.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <random>
#include <string>
#include <thread>

namespace cloud {
namespace azure {
namespace {

// A non-negative integer header value, or -1.
long long HeaderNumber(const http::Headers& headers, const char* name) {
  const std::string* value = http::FindHeader(headers, name);
  if (!value) return -1;
  std::string v = *value;
  v.erase(0, v.find_first_not_of(" \t"));
  v.erase(v.find_last_not_of(" \t") + 1);
  // At most 12 digits keeps std::stoll in range and leaves room for the seconds-to-milliseconds
  // multiply. A sign, a decimal point or a date form gives -1, so the computed backoff is used
  // instead.
  if (v.empty() || v.size() > 12) return -1;
  for (char c : v) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  }
  return std::stoll(v);
}

}  // namespace

bool IsRetryableStatus(long status) {
  return status == 408 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::chrono::milliseconds RetryDelayFor(const RetryOptions& options, int retry, double jitter,
                                        const http::Response* reply) {
  using std::chrono::milliseconds;
  // A negative MaxRetryDelay is clamped to 0, which makes every wait zero.
  const milliseconds cap = std::max(options.MaxRetryDelay, milliseconds(0));
  if (reply) {
    long long ms = HeaderNumber(reply->headers, "retry-after-ms");
    if (ms < 0) ms = HeaderNumber(reply->headers, "x-ms-retry-after-ms");
    if (ms < 0) {
      long long s = HeaderNumber(reply->headers, "Retry-After");
      if (s >= 0) ms = s * 1000;
    }
    if (ms >= 0) return std::min(milliseconds(ms), cap);
  }
  // Computed in double: 2^(retry-1) overflows integers long before the cap.
  double ms = static_cast<double>(std::max<long long>(options.RetryDelay.count(), 0)) *
              std::pow(2.0, std::max(retry - 1, 0)) * jitter;
  // The check runs before the cast, so a huge double is never converted to an integer. For
  // example, RetryDelay 20 ms, retry 4 and jitter 1.0 give 160 ms, which is cut to a 100 ms cap.
  if (ms >= static_cast<double>(cap.count())) return cap;
  return milliseconds(static_cast<long long>(ms));
}

double RandomJitter() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.8, 1.3)(engine);
}

bool RunWithRetries(const RetryOptions& options, const Attempt& attempt, http::Response* response,
                    http::TransportError* error) {
  const int max_retries = std::max(options.MaxRetries, 0);
  for (int retry = 0;; ++retry) {
    *response = http::Response();
    *error = http::TransportError();
    const bool replied = attempt(response, error);
    const bool again = replied ? IsRetryableStatus(response->status) : error->Retryable();
    // retry counts the retries already made. With MaxRetries 2, attempts run at retry 0, 1 and 2:
    // three attempts with two waits.
    if (!again || retry >= max_retries) return replied;
    const std::chrono::milliseconds delay =
        RetryDelayFor(options, retry + 1, RandomJitter(), replied ? response : nullptr);
    if (options.Sleeper) {
      options.Sleeper(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
  }
}

}  // namespace azure
}  // namespace cloud
