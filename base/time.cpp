/*
 * Writes and reads instants and dates as text, finds the date of an instant at a fixed offset, and
 * tells the current time. Parsing takes the fields by position through digits() and then checks
 * them against the calendar, so a wrong shape and an impossible day are both refused. Instants are
 * written in UTC, ending in Z, and an offset in the input is taken off on reading. now() asks the
 * clock given to set_clock(), if there is one.
 */
#include "base/time.h"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace kivo {
namespace {
std::shared_mutex clock_mu;
Clock clock_fn;  // guarded by clock_mu

// Reads exactly n digits, and fails on a range past the end of s. After a failure out may hold
// part of a number, so use it only on true.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
}  // namespace

namespace timefmt {

std::string rfc3339(Time t) {
  using namespace std::chrono;
  // Rounds down even before 1970, so tod is never negative: one second before the epoch is the day
  // before, at 23:59:59.
  auto day = floor<days>(t.point);
  year_month_day ymd{day};
  auto tod = t.point - day;
  auto h = duration_cast<hours>(tod);
  auto m = duration_cast<minutes>(tod - h);
  auto s = duration_cast<seconds>(tod - h - m);
  auto us = duration_cast<microseconds>(tod - h - m - s).count();
  const int year = static_cast<int>(ymd.year());
  // put() below writes four digits and no sign, so other years go through printf.
  if (year < 0 || year > 9999) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", year, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()), static_cast<int>(m.count()),
                  static_cast<long long>(s.count()));
    std::string out = buf;
    if (us != 0) {
      char frac[8];
      std::snprintf(frac, sizeof frac, "%06lld", static_cast<long long>(us));
      std::string f = frac;
      while (!f.empty() && f.back() == '0') f.pop_back();
      out += '.';
      out += f;
    }
    out += 'Z';
    return out;
  }
  // Digits by hand: lists write one or two instants per row, and formatting through printf
  // was a good part of writing the archive.
  char buf[32];
  char* p = buf;
  auto put = [&p](long long v, int width) {
    // Filled from the right, which gives the leading zeros: put(7, 2) writes "07".
    for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
    p += width;
  };
  put(year, 4);
  *p++ = '-';
  put(static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  put(static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  put(h.count(), 2);
  *p++ = ':';
  put(m.count(), 2);
  *p++ = ':';
  put(s.count(), 2);
  if (us != 0) {
    *p++ = '.';
    char* fraction = p;
    // All six digits first, so that zeros in front count: 5000 microseconds gives "005000", cut to
    // "005".
    put(us, 6);
    while (p > fraction && p[-1] == '0') --p;
  }
  *p++ = 'Z';
  return std::string(buf, p);
}

Result<Time> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  auto bad = [&] { return fail("parse time " + std::string(s) + ": not an RFC 3339 time"); };
  int y, mo, d, h, mi, se;
  // The size test stands before the first direct index, so every fixed position up to 18 exists by
  // then.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return bad();
  std::size_t i = 19;
  long long micros = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    // Worth of the next digit in microseconds. It reaches 0 after six digits, so a seventh to
    // ninth are accepted but dropped: ".1234567" gives 123456.
    long long scale = 100000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (scale > 0) micros += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start || i - start > 9) return bad();
  }
  int offset_min = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om)) return bad();
    if (oh > 23 || om > 59) return bad();
    offset_min = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // A leap second, written as :60, is refused too.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return bad();
  // The offset is how far the written time is ahead of UTC, hence the minus: 07:30+07:00 is
  // 00:30Z.
  TimePoint tp = sys_days{ymd} + hours{h} + minutes{mi} + seconds{se} + microseconds{micros} - minutes{offset_min};
  // An offset can carry a written year into year 0 or 10000 in UTC, which no date column, and no
  // text this writes, can hold: such an instant could be kept but never read back.
  const int utc_year = static_cast<int>(year_month_day{floor<days>(tp)}.year());
  // The written year counts as well: 0000-12-31T23:00:00-05:00 falls in year 1 in UTC and is still
  // refused.
  if (y < 1 || utc_year < 1 || utc_year > 9999)
    return fail("parse time " + std::string(s) + ": outside the years 1 to 9999");
  return Time{tp};
}

std::string date(Date d) { return d.empty() ? std::string() : format_date(d.day); }

Result<Date> parse_date(std::string_view s) {
  using namespace std::chrono;
  // The counterpart of date(), which writes an empty date as empty text.
  if (s.empty()) return Date{};
  int y, mo, d;
  if (s.size() != 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d))
    return fail("parse date \"" + std::string(s) + "\": not a date written YYYY-MM-DD");
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (y < 1 || !ymd.ok()) return fail("parse date \"" + std::string(s) + "\": no such day");
  return Date{ymd};
}

}  // namespace timefmt

std::chrono::year_month_day wib_date(Time t) {
  // The offset is added before rounding down, so the day changes at that zone's midnight rather
  // than at UTC's.
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(t.point + kWIBOffset)};
}

std::string format_date(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

Time now() {
  {
    std::shared_lock lock(clock_mu);
    // The clock runs with the shared lock held, so it must not call set_clock(), which needs the
    // lock for itself.
    if (clock_fn) return clock_fn();
  }
  // Cut to microseconds, the finest step rfc3339() writes, so that an instant survives being
  // written and read back.
  return Time{std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now())};
}

void set_clock(Clock clock) {
  std::unique_lock lock(clock_mu);
  clock_fn = std::move(clock);
}

}  // namespace kivo
