/*
 * Turns an instant into the company's calendar date, and takes the two-digit year from that date
 * rather than from UTC.
 */
#include "backend/store/organizations/company_date.h"

namespace kivo::store {

Time CompanyToday(Time t) {
  std::chrono::sys_days day{wib_date(t)};
  return Time{std::chrono::time_point_cast<std::chrono::microseconds>(day)};
}

int companyYY(Time t) {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(CompanyToday(t).point)};
  // 2026 gives 26, 2005 gives 5.
  return static_cast<int>(ymd.year()) % 100;
}

}  // namespace kivo::store
