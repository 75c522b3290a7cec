// UTC calendar fields of known instants, the same table on every platform.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "cloud/base/utc_time.h"

namespace cloud {
namespace base {
namespace {

// Each case gives an instant in seconds and its expected UTC fields in everyday form; the checks
// convert tm's zero-based month and 1900-based year before comparing.
TEST(UtcTimeTest, CalendarFieldsOfKnownInstants) {
  struct Case {
    const char* name;
    long long t;
    int year, month, day, hour, minute, second, wday, yday;
  };
  // The cases cover both sides of the epoch, a leap day, 2100 (divisible by 100 but not 400), 2^31
  // seconds and the last second of year 9999.
  const Case cases[] = {
      {"the epoch, a Thursday", 0, 1970, 1, 1, 0, 0, 0, 4, 0},
      {"one second before it", -1, 1969, 12, 31, 23, 59, 59, 3, 364},
      {"leap day 2000", 951782400, 2000, 2, 29, 0, 0, 0, 2, 59},
      {"the day after it", 951868800, 2000, 3, 1, 0, 0, 0, 3, 60},
      {"the signing examples' date", 1369353600, 2013, 5, 24, 0, 0, 0, 5, 143},
      {"2100 is no leap year", 4107542400LL, 2100, 3, 1, 0, 0, 0, 1, 59},
      {"end of 2026", 1798761599LL, 2026, 12, 31, 23, 59, 59, 4, 364},
      {"past 2038", 2147483648LL, 2038, 1, 19, 3, 14, 8, 2, 18},
      {"year 9999", 253402300799LL, 9999, 12, 31, 23, 59, 59, 5, 364},
  };
  for (const Case& c : cases) {
    // Labels any failing expectation with the case's name, since all cases share one loop.
    SCOPED_TRACE(c.name);
    const std::tm tm = UtcCalendar(static_cast<std::time_t>(c.t));
    EXPECT_EQ(tm.tm_year + 1900, c.year);
    EXPECT_EQ(tm.tm_mon + 1, c.month);
    EXPECT_EQ(tm.tm_mday, c.day);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_min, c.minute);
    EXPECT_EQ(tm.tm_sec, c.second);
    EXPECT_EQ(tm.tm_wday, c.wday);
    EXPECT_EQ(tm.tm_yday, c.yday);
    EXPECT_EQ(tm.tm_isdst, 0);
  }
}

}  // namespace
}  // namespace base
}  // namespace cloud
