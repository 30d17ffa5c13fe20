// A cursor over one result row: each read takes the next column, left to right. A bad column
// reads as the type's zero value and the first such failure is kept, so a scan function can read
// every field in order and check result() once at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backend/store/db/db.h"
#include "base/error.h"
#include "base/time.h"

namespace kivo::store {

class RowCursor {
 public:
  RowCursor(const Rows& rows, int row) : rows_(rows), row_(row) {}

  std::string text() { return std::string(rows_.text(row_, col_++)); }
  std::int64_t int64() {
    auto v = rows_.int64(row_, col_++);
    if (!v) return note(v.error()), 0;
    return *v;
  }
  std::int16_t int16() { return static_cast<std::int16_t>(int64()); }
  // NULL reads as 0.
  std::int64_t int64_or_zero() {
    if (rows_.is_null(row_, col_)) return ++col_, 0;
    return int64();
  }
  bool boolean() {
    auto v = rows_.boolean(row_, col_++);
    if (!v) return note(v.error()), false;
    return *v;
  }
  Time time() {
    auto v = rows_.time(row_, col_++);
    if (!v) return note(v.error()), Time{};
    return *v;
  }
  std::optional<Time> optional_time() {
    if (rows_.is_null(row_, col_)) return ++col_, std::nullopt;
    return time();
  }
  // A DATE column; NULL reads as no date.
  Date date() {
    auto v = rows_.date(row_, col_++);
    if (!v) return note(v.error()), Date{};
    return *v;
  }
  std::optional<Date> optional_date() {
    if (rows_.is_null(row_, col_)) return ++col_, std::nullopt;
    return date();
  }
  std::optional<std::int64_t> optional_int64() {
    if (rows_.is_null(row_, col_)) return ++col_, std::nullopt;
    return int64();
  }
  std::optional<std::int16_t> optional_int16() {
    auto v = optional_int64();
    if (!v) return std::nullopt;
    return static_cast<std::int16_t>(*v);
  }
  std::optional<std::string> optional_text() {
    if (rows_.is_null(row_, col_)) return ++col_, std::nullopt;
    return text();
  }

  Result<void> result() const {
    if (failure_) return fail(*failure_);
    return {};
  }

 private:
  void note(const Error& e) {
    if (!failure_) failure_ = e;
  }
  const Rows& rows_;
  int row_;
  int col_ = 0;
  std::optional<Error> failure_;
};

}  // namespace kivo::store
