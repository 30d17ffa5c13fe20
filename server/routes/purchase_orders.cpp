#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterPurchaseOrderRoutes(Routes&) { return {}; }

}  // namespace kivo::server
