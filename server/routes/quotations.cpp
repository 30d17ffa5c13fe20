#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterQuotationRoutes(Routes&) { return {}; }

}  // namespace kivo::server
