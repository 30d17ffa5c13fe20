// The Date field every reply carries: the time in the fixed form HTTP prescribes (IMF-fixdate,
// "Sun, 06 Nov 1994 08:49:37 GMT"), always in English and in GMT whatever the process's locale.
#pragma once

#include <chrono>
#include <string>

namespace kivo::server::http {

std::string http_date(std::chrono::system_clock::time_point at);
// The date now; formatted once a second per thread, as replies go out many times a second.
const std::string& http_date_now();

}  // namespace kivo::server::http
