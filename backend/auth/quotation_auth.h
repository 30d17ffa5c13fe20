// The authentication service as the Quotation object's sign-in check (Quotation::SetAuthService).
#pragma once

#include <memory>

#include "backend/auth/service.h"

namespace kivo::backend {
class QuotationAuthService;
}

namespace kivo::auth {

// Answers CurrentUser and RequireAdmin from the service's pinned identity; errors pass unchanged.
std::shared_ptr<backend::QuotationAuthService> QuotationAuth(std::shared_ptr<Service> service);

}  // namespace kivo::auth
