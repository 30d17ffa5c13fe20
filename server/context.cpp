/*
 * Checks that a session exists before testing its account for the administrator role.
 */
#include "server/context.h"

namespace kivo::server {

Result<void> RequestContext::require_admin() const {
  if (!session_) return fail(auth::ErrNotSignedIn);
  return auth::RequireRole(store::kRoleAdmin, session_->User);
}

}  // namespace kivo::server
