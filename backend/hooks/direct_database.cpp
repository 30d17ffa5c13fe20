#include "backend/hooks/direct_database.h"

namespace kivo::backend {

// Out of line, so that each interface's type information is emitted in this library alone.
QuotationStore::~QuotationStore() = default;
QuotationAuthService::~QuotationAuthService() = default;

}  // namespace kivo::backend
