/*
 * Looks up the default organization and creates the administrator under its ID; the second
 * function wraps this in opening and closing an app of its own.
 */
#include "server/init_admin.h"

#include "backend/store/account/user_guards.h"
#include "backend/store/organizations/organizations.h"
#include "server/server.h"
#include "server/services/accounts.h"

namespace kivo::server {

Result<std::string> CreateFirstAdmin(const App& app, std::string_view email, std::string_view name) {
  const store::Organization org = TRY(store::DefaultOrganization(app.store, store::Context{}));
  const store::Context ctx = store::WithOrgID(store::Context{}, org.ID);
  // The expiry is an absolute time from the app's clock: run at 09:00, the code lapses at 09:00
  // the next day.
  auto code = CreateFirstAdministrator(app.store, ctx, email, name, Time{app.clock().point + kFirstInviteLifetime});
  // Only this store error is reworded for the operator; any other passes through unchanged.
  if (!code && is(code.error(), store::ErrUsersExist)) return fail(ErrAccountsExist);
  return code;
}

Result<std::string> InitAdmin(const Config& config, std::string_view email, std::string_view name) {
  auto app = TRY(OpenApp(config, [](std::string_view) {}));
  // No TRY here: an early return on failure would skip the Close below.
  auto code = CreateFirstAdmin(*app, email, name);
  app->store.Close();
  return code;
}

}  // namespace kivo::server
