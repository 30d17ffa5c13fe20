// The company's calendar: dates are taken in the fixed zone "WIB" (UTC+7), whatever the server's zone.
#pragma once

#include "base/time.h"

namespace kivo::store {

// The calendar date of t in WIB, as midnight UTC of that date.
Time companyToday(Time t);

}  // namespace kivo::store
