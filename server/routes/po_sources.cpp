#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterPOSourceRoutes(Routes&) { return {}; }

}  // namespace kivo::server
