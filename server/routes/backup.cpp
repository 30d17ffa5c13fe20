#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterBackupRoutes(Routes&) { return {}; }

}  // namespace kivo::server
