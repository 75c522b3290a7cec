// The rate floor every attempt runs under, on a simulated clock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "cloud/http/platform.h"

namespace cloud {
namespace http {
namespace {

using std::chrono::milliseconds;

struct Case {
  const char* name;
  long stall_timeout_s;
  long min_bytes_per_second;
  // Bytes that move in the tenth of a second starting at `tenth` (time is
  // counted in tenths of a second from the start of the attempt).
  std::function<std::uint64_t(long tenth)> bytes;
  long horizon_s;
  long fails_at_s;  // the second in which Moved() first returns false; -1: never
};

TEST(ProgressWatchTest, EndsAnAttemptOnceAWholeWindowFallsShortOfTheFloor) {
  const Case cases[] = {
      {"silent from the start", 30, 1024, [](long) { return 0u; }, 120, 30},
      {"one byte every 0.8 s", 30, 1024, [](long t) { return t % 8 == 0 ? 1u : 0u; }, 120, 30},
      {"5 KiB every 29 s", 30, 1024, [](long t) { return t % 290 == 0 ? 5120u : 0u; }, 120, 30},
      {"an honest 2 KiB/s", 30, 1024, [](long) { return 205u; }, 600, -1},
      {"a burst, then nothing: fails 30 s after the last byte", 30, 1024,
       [](long t) { return t == 10 ? 1u << 20 : 0u; }, 120, 31},
      {"1 KiB/s exactly", 30, 1024, [](long t) { return t % 10 == 0 ? 1024u : 0u; }, 300, -1},
      {"just under the floor", 30, 1024, [](long t) { return t % 10 == 0 ? 1000u : 0u; }, 300, 30},
      {"fast, then a pause shorter than the window", 30, 1024,
       [](long t) { return t < 50 || t >= 300 ? 10240u : 0u; }, 300, -1},
      {"no floor", 0, 1024, [](long) { return 0u; }, 120, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = ProgressWatch::Clock::time_point() + std::chrono::hours(1);
    ProgressWatch watch(c.stall_timeout_s, c.min_bytes_per_second, start);
    long failed_at = -1;
    for (long tenth = 0; tenth < c.horizon_s * 10 && failed_at < 0; ++tenth) {
      if (!watch.Moved(c.bytes(tenth), start + milliseconds(tenth * 100))) failed_at = tenth / 10;
    }
    EXPECT_EQ(c.fails_at_s, failed_at);
  }
}

TEST(ProgressWatchTest, AGapBetweenCallsCountsAsSilence) {
  // The platform may not call for a while (a blocking read); the seconds in
  // between moved nothing.
  const auto start = ProgressWatch::Clock::time_point();
  ProgressWatch watch(30, 1024, start);
  EXPECT_TRUE(watch.Moved(1 << 20, start + milliseconds(1500)));
  EXPECT_TRUE(watch.Moved(0, start + std::chrono::seconds(30)));
  EXPECT_FALSE(watch.Moved(10, start + std::chrono::seconds(95)));
}

}  // namespace
}  // namespace http
}  // namespace cloud
