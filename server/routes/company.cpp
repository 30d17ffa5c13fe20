#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterCompanyRoutes(Routes&) { return {}; }

}  // namespace kivo::server
