// The sign-in check every bound operation passes before it calls the service. The token is not
// checked here: the service decides on every request, and the gate only refuses early when nobody
// is signed in. In direct-database mode an attached authentication service decides instead.
#pragma once

#include <memory>
#include <mutex>

#include "backend/hooks/direct_database.h"
#include "base/error.h"

namespace kivo::backend {

class SignInGate {
 public:
  // Replaces the authentication service (nullptr: back to the session token).
  void attach(std::shared_ptr<QuotationAuthService> auth);
  std::shared_ptr<QuotationAuthService> attached() const;

  // "not signed in" without a session token.
  Result<void> requireUser() const;
  // The same without an authentication service, whose admin decision is the service's; with one,
  // its own admin check.
  Result<void> requireAdmin() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<QuotationAuthService> auth_;
};

}  // namespace kivo::backend
