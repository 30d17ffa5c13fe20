// The company's calendar: dates are taken in the fixed zone "WIB" (UTC+7), whatever the server's zone.
#pragma once

#include "base/time.h"

namespace kivo::store {

// The calendar date of t in WIB, as midnight UTC of that date. Every date, year and day boundary the
// service and the store use is taken from it, so no answer depends on the host's own time zone.
Time CompanyToday(Time t);
// The company year of t, modulo 100 (quote and confirmation numbers carry it).
int companyYY(Time t);

}  // namespace kivo::store
