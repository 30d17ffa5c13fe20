// Instants, RFC 3339 texts, the fixed company zone and the injectable clock.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo {

using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// An instant with microsecond precision. The default value is the zero time 0001-01-01T00:00:00Z,
// which records use for "not set".
struct Time {
  TimePoint point = zero_point();

  static constexpr TimePoint zero_point() {
    return std::chrono::sys_days{std::chrono::year{1} / 1 / 1} + std::chrono::microseconds{0};
  }
  static Time from_unix_micros(std::int64_t us) { return Time{TimePoint{std::chrono::microseconds{us}}}; }
  std::int64_t unix_micros() const { return point.time_since_epoch().count(); }
  bool is_zero() const { return point == zero_point(); }
  auto operator<=>(const Time&) const = default;
};

namespace timefmt {
// RFC 3339 in UTC with the fraction trimmed of trailing zeros ("2026-01-02T03:04:05.5Z").
std::string rfc3339(Time t);
// RFC 3339 with an offset (Z or ±hh:mm) and an optional fraction of up to 9 digits (kept to microseconds).
Result<Time> parse_rfc3339(std::string_view text);
}  // namespace timefmt

// The company's fixed zone "WIB", UTC+7, with no daylight saving.
inline constexpr std::chrono::hours kWIBOffset{7};
inline constexpr std::string_view kWIBName = "WIB";
std::chrono::year_month_day wib_date(Time t);
// "YYYY-MM-DD".
std::string format_date(std::chrono::year_month_day d);

// The process clock; tests replace it.
using Clock = std::function<Time()>;
Time now();
void set_clock(Clock clock);  // an empty function restores the system clock

// Replaces the clock for the lifetime of the guard.
class ScopedClock {
 public:
  explicit ScopedClock(Clock clock) { set_clock(std::move(clock)); }
  ~ScopedClock() { set_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace kivo
