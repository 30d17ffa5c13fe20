#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterAdminRoutes(Routes&) { return {}; }

}  // namespace kivo::server
