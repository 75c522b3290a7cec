// Calendar time in UTC without the platform's gmtime_r / gmtime_s, so the
// request dates (x-amz-date, x-ms-date) and log stamps are computed the same
// way on every platform.
#ifndef CLOUD_BASE_UTC_TIME_H_
#define CLOUD_BASE_UTC_TIME_H_

#include <ctime>

namespace cloud {
namespace base {

// The UTC calendar fields of `t` (seconds since 1970-01-01 00:00:00 UTC, a
// negative count before it): tm_year, tm_mon, tm_mday, tm_hour, tm_min,
// tm_sec, tm_wday and tm_yday as std::gmtime fills them; tm_isdst is 0.
std::tm UtcCalendar(std::time_t t);

}  // namespace base
}  // namespace cloud

#endif  // CLOUD_BASE_UTC_TIME_H_
