// What every handler reaches: the service's shared state (App) and the per-request context with the
// signed-in account and the store context carrying the organization.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "backend/auth/service.h"
#include "backend/store/account/sessions.h"
#include "backend/store/db/store.h"
#include "backend/store/organizations/organizations.h"
#include "base/error.h"
#include "base/time.h"
#include "server/client_address.h"
#include "server/config.h"

namespace kivo::server {

// Built once at start; read-only afterwards (the store and the authentication service lock their
// own state).
struct App {
  Config config;
  store::Store store;
  std::shared_ptr<auth::Service> auth;
  std::shared_ptr<auth::LoginLimiter> limiter;  // the one the authentication service uses
  TrustedProxies proxies;                       // from config.trusted_proxies
  Clock clock;                                 // never empty
  // The installation's organization is not kept here: a restore through another instance may
  // bring another one, so each request reads it (AdmitRequest).
};

class RequestContext {
 public:
  RequestContext(const App& app, store::Context store_ctx) : app_(app), store_ctx_(std::move(store_ctx)) {}

  const App& app() const { return app_; }
  const store::Store& store() const { return app_.store; }
  auth::Service& auth() const { return *app_.auth; }
  // Carries the organization id: purchase-order and deletion operations need it.
  const store::Context& store_ctx() const { return store_ctx_; }
  Time now() const { return app_.clock(); }

  // On routes that need a session: the signed-in account (never carries the password hash).
  bool signed_in() const { return session_.has_value(); }
  const store::AuthUser& user() const { return session_->User; }
  const store::SessionInfo& session() const { return session_->Session; }
  // The bearer token of the request ("" when none was sent).
  const std::string& token() const { return token_; }
  // auth::ErrAdminRequired (403) unless the account is an administrator.
  Result<void> require_admin() const;

  // Set by the server before the handler runs.
  void set_org_id(std::string org_id) { store_ctx_ = store::WithOrgID(std::move(store_ctx_), std::move(org_id)); }
  void set_db_budget(std::shared_ptr<store::Budget> budget) { store_ctx_.budget = std::move(budget); }
  void set_session(std::string token, std::optional<store::SessionUser> session) {
    token_ = std::move(token);
    session_ = std::move(session);
  }

 private:
  const App& app_;
  store::Context store_ctx_;
  std::string token_;
  std::optional<store::SessionUser> session_;
};

}  // namespace kivo::server
