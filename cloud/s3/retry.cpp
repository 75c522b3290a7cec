/*
 * Backoff arithmetic and the wait that RunWithRetries uses between attempts.
 */
#include "cloud/s3/retry.h"

#include <thread>

namespace cloud {
namespace s3 {

std::chrono::milliseconds BackoffDelay(const RetryStrategy& strategy, int retry) {
  std::chrono::milliseconds delay = strategy.base_delay;
  // Doubling stops once max_delay is reached: base 100 ms and max 1000 ms give 100, 200, 400, 800,
  // then 1000.
  for (int i = 1; i < retry && delay < strategy.max_delay; ++i) delay *= 2;
  return delay < strategy.max_delay ? delay : strategy.max_delay;
}

void Sleep(const RetryStrategy& strategy, std::chrono::milliseconds delay) {
  if (strategy.sleeper) {
    strategy.sleeper(delay);
  } else if (delay.count() > 0) {
    std::this_thread::sleep_for(delay);
  }
}

}  // namespace s3
}  // namespace cloud
