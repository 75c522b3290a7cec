// The retry loop of every S3 call, written once. Which failures retry is the
// Error's verdict (MapError); how many times and how long to wait between
// attempts is the RetryStrategy; the wait itself is the strategy's sleeper,
// injected so tests can record it.
#ifndef CLOUD_S3_RETRY_H_
#define CLOUD_S3_RETRY_H_

#include <chrono>
#include <functional>

#include "cloud/s3/s3_client.h"

namespace cloud {
namespace s3 {

// The wait before retry number `retry` (1 for the first retry):
// base_delay * 2^(retry-1), at most max_delay.
std::chrono::milliseconds BackoffDelay(const RetryStrategy& strategy, int retry);

// Sleeps with the strategy's sleeper, or for real when it has none.
void Sleep(const RetryStrategy& strategy, std::chrono::milliseconds delay);

// Runs attempt(n) for n = 1, 2, ... until it succeeds, fails in a way that is
// not retryable, max_attempts is reached, or prepare_retry() (called before
// each new attempt, after the wait) returns false. Returns the last outcome.
template <typename T>
Outcome<T> RunWithRetries(const RetryStrategy& strategy,
                          const std::function<Outcome<T>(int attempt)>& attempt,
                          const std::function<bool()>& prepare_retry) {
  const int max_attempts = strategy.max_attempts < 1 ? 1 : strategy.max_attempts;
  for (int n = 1;; ++n) {
    Outcome<T> outcome = attempt(n);
    if (outcome.IsSuccess() || !outcome.GetError().ShouldRetry() || n >= max_attempts) {
      return outcome;
    }
    Sleep(strategy, BackoffDelay(strategy, n));
    if (prepare_retry && !prepare_retry()) return outcome;
  }
}

}  // namespace s3
}  // namespace cloud

#endif  // CLOUD_S3_RETRY_H_
