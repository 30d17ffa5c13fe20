#include "backend/store/organizations/company_date.h"

namespace kivo::store {

Time companyToday(Time t) {
  std::chrono::sys_days day{wib_date(t)};
  return Time{std::chrono::time_point_cast<std::chrono::microseconds>(day)};
}

}  // namespace kivo::store
