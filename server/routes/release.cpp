#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterReleaseRoutes(Routes&) { return {}; }

}  // namespace kivo::server
