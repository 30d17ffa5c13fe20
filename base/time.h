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

// A calendar date with no time of day and no zone, written "YYYY-MM-DD". The default value is no
// date at all, written as empty text: a date column that allows none reads back as that.
struct Date {
  std::chrono::year_month_day day{};

  // The UTC calendar date of an instant (a Time carries no zone of its own).
  static Date of(Time t) { return Date{std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t.point)}}; }
  bool empty() const { return day == std::chrono::year_month_day{}; }
  // Midnight UTC of the date; the zero Time for no date.
  Time midnight() const { return empty() ? Time{} : Time{std::chrono::sys_days{day} + std::chrono::microseconds{0}}; }
  auto operator<=>(const Date&) const = default;
};

namespace timefmt {
// "YYYY-MM-DD"; empty text for no date.
std::string date(Date d);
// Exactly "YYYY-MM-DD" naming a real day of a year from 1 to 9999; empty text is no date. Anything
// else (another order, a time of day, missing zero padding) fails rather than guess at a day.
Result<Date> parse_date(std::string_view text);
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
