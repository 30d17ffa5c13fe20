// The process-wide client of the quotation server, installed once at start by the process entry.
#pragma once

#include <memory>

#include "backend/apiclient/client.h"
#include "base/error.h"

namespace kivo::backend {

inline const Error ErrAPINotConfigured{"API client is not configured"};

// Installs the client every bound method obtains through api() (nullptr uninstalls it).
void ConfigureAPI(std::shared_ptr<const apiclient::Client> client);
// The installed client, or ErrAPINotConfigured.
Result<std::shared_ptr<const apiclient::Client>> api();

}  // namespace kivo::backend
