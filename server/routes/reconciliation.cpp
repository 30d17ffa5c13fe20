#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterReconciliationRoutes(Routes&) { return {}; }

}  // namespace kivo::server
