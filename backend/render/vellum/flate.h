// zlib streams as PDF's /FlateDecode filter writes and reads them.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::vellum {

// zlib data at the default level.
Result<std::string> flateEncode(std::string_view data);
// Inflates one zlib stream; bytes after its end are ignored.
Result<std::string> flateDecode(std::string_view data);

}  // namespace kivo::vellum
