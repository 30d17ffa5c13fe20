#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterDraftRoutes(Routes&) { return {}; }

}  // namespace kivo::server
