/*
 * Turns a count of seconds since the epoch into UTC calendar fields using integer arithmetic only.
 * Floor division splits the count into whole days and seconds within the day, so negative counts
 * land on earlier days. The day count is shifted into a 400-year era that starts in March, which
 * puts each leap day at the end of its year, and the date is read off from there.
 */
#include "cloud/base/utc_time.h"

#include <cstdint>

namespace cloud {
namespace base {

namespace {

// Floor division, so days before 1970 land on the right date.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Truncating division rounds toward zero, so when the remainder is nonzero and the signs differ
  // it steps down once: -1 / 86400 gives 0, corrected to -1, the day before the epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::tm UtcCalendar(std::time_t t) {
  const std::int64_t seconds = static_cast<std::int64_t>(t);
  const std::int64_t days = FloorDiv(seconds, 86400);
  const std::int64_t in_day = seconds - days * 86400;

  // Civil date from a day count, with eras of 400 years starting on March 1st.
  const std::int64_t z = days + 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;                                  // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                 // [0, 11], March first
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;                       // [1, 31]
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;                        // [1, 12]
  // In the March-based year, months 1 and 2 (mp 10 and 11) belong to the next civil year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  static const int kDaysBeforeMonth[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::tm tm{};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(in_day / 3600);
  tm.tm_min = static_cast<int>(in_day % 3600 / 60);
  tm.tm_sec = static_cast<int>(in_day % 60);
  const std::int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  // A negative day count can leave a negative remainder: days = -5 gives -1, corrected to 6.
  tm.tm_wday = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
  // The table counts a non-leap year, so one is added after February in a leap year: 2000-03-01
  // gives 59 + 1 - 1 + 1 = 60.
  tm.tm_yday = kDaysBeforeMonth[month - 1] + static_cast<int>(day) - 1 + (month > 2 && IsLeap(year) ? 1 : 0);
  tm.tm_isdst = 0;
  return tm;
}

}  // namespace base
}  // namespace cloud
