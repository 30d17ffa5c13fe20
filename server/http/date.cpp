/*
 * Formats a time as HTTP date text and caches the current second's text per thread, so no lock is
 * needed.
 */
#include "server/http/date.h"

#include <cstdio>
#include <ctime>

namespace kivo::server::http {

std::string http_date(std::chrono::system_clock::time_point at) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Floored first, so a fraction never rounds up: 37.9 s gives 37.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[40];
  // A tm_mon of 10 and a tm_year of 94 give Nov 1994.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The reference is to the calling thread's own string, which its next call in another second
// rewrites.
const std::string& http_date_now() {
  thread_local std::time_t second = -1;
  thread_local std::string formatted;
  const auto now = std::chrono::system_clock::now();
  if (const std::time_t t = std::chrono::system_clock::to_time_t(now); t != second) {
    formatted = http_date(now);
    second = t;
  }
  return formatted;
}

}  // namespace kivo::server::http
