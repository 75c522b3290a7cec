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

TEST(ProgressWatchTest, ABodyHandedOverWholeCountsAsDrainingAtTheFloor) {
  struct Credit {
    const char* name;
    std::uint64_t body;  // handed over whole in the tenth `handed_at`
    long handed_at;
    std::function<std::uint64_t(long tenth)> reply;  // bytes that move after it
    long horizon_s;
    long fails_at_s;  // -1: never
  };
  const auto none = [](long) { return 0u; };
  const Credit cases[] = {
      // 1024 s to drain at the floor, then the 30 s stall bound.
      {"1 MiB at once, then no reply", 1 << 20, 5, none, 2000, 1055},
      {"1 MiB at once, a reply at 2 KiB/s from second 1050 on", 1 << 20, 5,
       [](long t) { return t >= 10500 ? 205u : 0u; }, 1500, -1},
      {"20,000 bytes in second 1, then no reply", 20000, 10, none, 200, 52},
      {"a reply under the floor fails soon after the credit ends", 20000, 10,
       [](long t) { return t >= 400 && t % 10 == 0 ? 100u : 0u; }, 200, 53},
  };
  for (const Credit& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = ProgressWatch::Clock::time_point() + std::chrono::hours(1);
    ProgressWatch watch(30, 1024, start);
    long failed_at = -1;
    for (long tenth = 0; tenth < c.horizon_s * 10 && failed_at < 0; ++tenth) {
      const auto now = start + milliseconds(tenth * 100);
      std::uint64_t n = tenth > c.handed_at ? c.reply(tenth) : 0;
      if (tenth == c.handed_at) {
        n = c.body;
        watch.BodyHandedOver(c.body, now);
      }
      if (!watch.Moved(n, now)) failed_at = tenth / 10;
    }
    EXPECT_EQ(c.fails_at_s, failed_at);
  }
}

TEST(ProgressWatchTest, TheCreditBoundsABlockingWaitForTheReply) {
  const auto start = ProgressWatch::Clock::time_point();
  ProgressWatch watch(3, 1024, start);
  EXPECT_EQ(watch.CreditLeft(start).count(), 0);
  // 10 s to drain, 3 s of stall: Moved() fails from second 14 on.
  watch.BodyHandedOver(10 * 1024, start + milliseconds(500));
  EXPECT_EQ(watch.CreditLeft(start + milliseconds(500)).count(), 13500);
  EXPECT_TRUE(watch.Moved(0, start + milliseconds(13900)));
  EXPECT_FALSE(watch.Moved(0, start + milliseconds(14000)));
  EXPECT_EQ(watch.CreditLeft(start + milliseconds(14000)).count(), 0);
  // Without a floor there is nothing to credit.
  ProgressWatch unbounded(0, 1024, start);
  unbounded.BodyHandedOver(1 << 20, start);
  EXPECT_EQ(unbounded.CreditLeft(start).count(), 0);
}

}  // namespace
}  // namespace http
}  // namespace cloud
