/*
 * Lets an operation go on if the attached authentication service agrees or, with none attached, if
 * a session token exists.
 */
#include "backend/session/sign_in_gate.h"

#include <utility>

#include "backend/session/session.h"

namespace kivo::backend {

void SignInGate::attach(std::shared_ptr<QuotationAuthService> auth) {
  std::lock_guard lock(mu_);
  auth_ = std::move(auth);
}

std::shared_ptr<QuotationAuthService> SignInGate::attached() const {
  std::lock_guard lock(mu_);
  // Returning a copy releases the lock before the service is called and keeps that service alive
  // if attach replaces it meanwhile.
  return auth_;
}

Result<void> SignInGate::requireUser() const {
  if (auto auth = attached()) return auth->CurrentUser();
  if (SessionToken().empty()) return fail("not signed in");
  return {};
}

Result<void> SignInGate::requireAdmin() const {
  if (auto auth = attached()) return auth->RequireAdmin();
  if (SessionToken().empty()) return fail("not signed in");
  return {};
}

}  // namespace kivo::backend
