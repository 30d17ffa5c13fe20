#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterClientRoutes(Routes&) { return {}; }

}  // namespace kivo::server
