/*
 * Turns the raw cells of a libpq result into typed values, and dates and times into query
 * parameters. The readers go through is_null and text first, so a missing result reads as NULL
 * before libpq is asked for anything. Integers, timestamps and bytea then branch on the column's
 * format, as a cursor may send binary. A value that doesn't parse comes back as an error naming
 * the column.
 */
#include "backend/store/db/db.h"

#include <endian.h>
#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include "base/text.h"

namespace kivo::store {

Param::Param(Time t) : value_(timefmt::rfc3339(t)), null_(false) {}
// An empty date is sent as NULL, the counterpart of Rows::date, which reads NULL back as an empty
// Date.
Param::Param(Date d) : value_(timefmt::date(d)), null_(d.empty()) {}

int Rows::size() const { return res_ ? PQntuples(res_.get()) : 0; }

std::int64_t Rows::affected() const {
  if (!res_) return 0;
  const char* n = PQcmdTuples(res_.get());
  std::int64_t v = 0;
  // libpq gives an empty string for commands that have no row count; those leave v at 0.
  if (n && *n) std::from_chars(n, n + std::char_traits<char>::length(n), v);
  return v;
}

bool Rows::is_null(int row, int col) const { return !res_ || PQgetisnull(res_.get(), row, col); }

// The view points into the libpq result and must not outlive it. NULL and an empty value look the
// same here; is_null tells them apart.
std::string_view Rows::text(int row, int col) const {
  if (is_null(row, col)) return {};
  return std::string_view(PQgetvalue(res_.get(), row, col), static_cast<std::size_t>(PQgetlength(res_.get(), row, col)));
}

namespace {

// A column sent in binary (a cursor declared BINARY): integers in network order, of their type's width.
std::optional<std::int64_t> binary_integer(std::string_view s) {
  switch (s.size()) {
    case 2: {
      std::uint16_t v;
      std::memcpy(&v, s.data(), 2);
      // The cast to the signed type of the same width comes before widening, so the sign survives:
      // bytes FF FE give -2, not 65534.
      return static_cast<std::int16_t>(be16toh(v));
    }
    case 4: {
      std::uint32_t v;
      std::memcpy(&v, s.data(), 4);
      return static_cast<std::int32_t>(be32toh(v));
    }
    case 8: {
      std::uint64_t v;
      std::memcpy(&v, s.data(), 8);
      return static_cast<std::int64_t>(be64toh(v));
    }
    default: return std::nullopt;
  }
}

}  // namespace

Result<std::int64_t> Rows::int64(int row, int col) const {
  if (is_null(row, col)) return fail("scan column " + std::to_string(col) + ": value is NULL");
  std::string_view s = text(row, col);
  if (PQfformat(res_.get(), col) == 1) {
    if (auto v = binary_integer(s)) return *v;
    return fail("scan column " + std::to_string(col) + ": not a binary integer of " + std::to_string(s.size()) +
                " bytes");
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Both checks are needed: ec catches empty text and overflow, while the end pointer catches
  // trailing characters, as in "12a".
  if (ec != std::errc() || end != s.data() + s.size())
    return fail("scan column " + std::to_string(col) + ": not an integer: " + text::quote(s));
  return v;
}

Result<bool> Rows::boolean(int row, int col) const {
  if (is_null(row, col)) return fail("scan column " + std::to_string(col) + ": value is NULL");
  std::string_view s = text(row, col);
  if (s == "t") return true;
  if (s == "f") return false;
  return fail("scan column " + std::to_string(col) + ": not a boolean: " + text::quote(s));
}

Result<Time> Rows::time(int row, int col) const {
  if (is_null(row, col)) return fail("scan column " + std::to_string(col) + ": value is NULL");
  if (PQfformat(res_.get(), col) == 1) {
    // Microseconds since 2000-01-01 UTC; the two ends of the range stand for the infinities.
    constexpr std::int64_t kUnixMicrosAt2000 = 946684800LL * 1000000;
    const std::string_view bytes = text(row, col);
    const auto us = binary_integer(bytes);
    // The last comparison keeps the addition below from overflowing. A binary 0 becomes
    // 946684800000000, the first instant of 2000.
    if (!us || bytes.size() != 8 || *us == std::numeric_limits<std::int64_t>::min() ||
        *us == std::numeric_limits<std::int64_t>::max() || *us > std::numeric_limits<std::int64_t>::max() - kUnixMicrosAt2000)
      return fail("scan column " + std::to_string(col) + ": not a finite binary timestamp");
    return Time::from_unix_micros(*us + kUnixMicrosAt2000);
  }
  // timestamptz under TimeZone UTC reads "2026-01-02 03:04:05.123456+00".
  std::string s(text(row, col));
  if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
  // The parser wants minutes in the offset, so "+00" becomes "+00:00". An offset such as "+05:30"
  // has a colon in that position and stays as it is.
  if (s.size() >= 3 && (s[s.size() - 3] == '+' || s[s.size() - 3] == '-')) s += ":00";
  auto t = TRY_WRAP("scan column " + std::to_string(col), timefmt::parse_rfc3339(s));
  return t;
}

Result<Date> Rows::date(int row, int col) const {
  if (is_null(row, col)) return Date{};
  // DateStyle ISO (set on every connection) writes a date as "2026-01-02".
  return TRY_WRAP("scan column " + std::to_string(col), timefmt::parse_date(text(row, col)));
}

Result<std::string> Rows::bytes(int row, int col) const {
  if (is_null(row, col)) return std::string();
  if (PQfformat(res_.get(), col) == 1)
    return std::string(PQgetvalue(res_.get(), row, col), static_cast<std::size_t>(PQgetlength(res_.get(), row, col)));
  std::string_view s = text(row, col);
  // The even length guarantees that the loop below can read s[i + 1] for every pair.
  if (s.size() < 2 || s[0] != '\\' || s[1] != 'x' || s.size() % 2 != 0)
    return fail("scan column " + std::to_string(col) + ": not hex bytea");
  // Pictures of half a megabyte come as a megabyte of hex on every reply that shows one: decoded
  // through a table into place.
  static constexpr auto kNibble = [] {
    std::array<signed char, 256> t{};
    t.fill(-1);
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<signed char>(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<signed char>(10 + c);
    return t;
  }();
  std::string out((s.size() - 2) / 2, '\0');
  for (std::size_t i = 2, o = 0; i < s.size(); i += 2, ++o) {
    const int hi = kNibble[static_cast<unsigned char>(s[i])], lo = kNibble[static_cast<unsigned char>(s[i + 1])];
    // A non-hex character maps to -1, whose sign bit survives the OR, so one test covers both
    // digits. For "4a", hi is 4 and lo is 10, giving byte 74.
    if ((hi | lo) < 0) return fail("scan column " + std::to_string(col) + ": not hex bytea");
    out[o] = static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// Further rows are not an error; only an empty result is, as ErrNoRows.
Result<Rows> query_row(Querier& q, std::string_view sql, const Params& params, Planning planning) {
  Rows rows = TRY(q.query(sql, params, planning));
  if (rows.empty()) return fail(ErrNoRows);
  return rows;
}

}  // namespace kivo::store
