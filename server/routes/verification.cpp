#include "server/routes/routes.h"

namespace kivo::server {

Result<void> RegisterVerificationRoutes(Routes&) { return {}; }

}  // namespace kivo::server
