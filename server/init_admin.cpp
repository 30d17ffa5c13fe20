#include "server/init_admin.h"

#include "backend/store/account/email_change.h"
#include "backend/store/account/invites.h"
#include "backend/store/account/user_guards.h"
#include "backend/store/account/users.h"
#include "backend/store/organizations/organizations.h"
#include "base/text.h"
#include "server/server.h"
#include "server/services/accounts.h"

namespace kivo::server {

Result<std::string> CreateFirstAdmin(const App& app, std::string_view email, std::string_view name) {
  const store::Context ctx = store::WithOrgID(store::Context{}, app.org_id());
  if (!store::validEmailFormat(text::trim_unicode_space(email))) return fail(store::ErrInvalidEmailAddress);
  if (text::trim_unicode_space(name).empty()) return fail("the administrator needs a name");
  // Locked until the invite is redeemed, and marked so by the statement that creates it.
  const std::string hash = TRY(LockedPasswordHash());
  auto user = store::CreateFirstUser(app.store, ctx, text::trim_unicode_space(email), text::trim_unicode_space(name),
                                     hash, store::kRoleAdmin, true);
  if (!user && is(user.error(), store::ErrUsersExist)) return fail(ErrAccountsExist);
  if (!user) return fail(user.error());
  return store::IssueInviteToken(app.store, ctx, user->ID, Time{app.clock().point + kFirstInviteLifetime});
}

Result<std::string> InitAdmin(const Config& config, std::string_view email, std::string_view name) {
  auto app = TRY(OpenApp(config, [](std::string_view) {}));
  auto code = CreateFirstAdmin(*app, email, name);
  app->store.Close();
  return code;
}

}  // namespace kivo::server
