/*
 * Adapts the authentication service to the quotation code's interface, dropping the account each
 * check returns and passing on only success or the error.
 */
#include "backend/auth/quotation_auth.h"

#include "backend/hooks/quotation_hooks.h"

namespace kivo::auth {

namespace {

class Adapter final : public backend::QuotationAuthService {
 public:
  explicit Adapter(std::shared_ptr<Service> service) : service_(std::move(service)) {}

  Result<void> CurrentUser() override {
    // An empty context will do: currentUser ignores it and reads the pinned identity.
    TRY(service_->currentUser(store::Context{}));
    return {};
  }
  Result<void> RequireAdmin() override {
    TRY(service_->RequireAdmin(store::Context{}));
    return {};
  }

 private:
  std::shared_ptr<Service> service_;
};

}  // namespace

std::shared_ptr<backend::QuotationAuthService> QuotationAuth(std::shared_ptr<Service> service) {
  return std::make_shared<Adapter>(std::move(service));
}

}  // namespace kivo::auth
