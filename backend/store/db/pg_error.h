// The failures the store's handle makes of its own, marked as the server marks its own so that
// is_unavailable tells them from a statement the server refused.
#pragma once

#include <string>

#include "backend/store/db/db.h"

namespace kivo::store {

// The database cannot be reached at all: marked with a connection-class SQLSTATE, so callers tell it
// from a statement the server refused.
Error unavailable(std::string text);

// A wait ran past its deadline; connection_lost when the connection was given up with it.
Error timed_out(std::string text, bool connection_lost);

}  // namespace kivo::store
