#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterDeletionRoutes(Routes&) { return {}; }

}  // namespace kivo::server
