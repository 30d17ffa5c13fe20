#include "server/services/accounts.h"

#include "backend/auth/password.h"
#include "backend/store/account/email_change.h"
#include "backend/store/account/invites.h"
#include "base/crypto.h"
#include "base/text.h"

namespace kivo::server {

Result<std::string> LockedPasswordHash() {
  const std::string unusable = crypto::hex(TRY(crypto::random_bytes(32)));
  return auth::HashPassword(unusable);
}

Result<store::AuthUser> CreateMember(const store::Store& store, const store::Context& ctx, std::string_view email,
                                     std::string_view displayName, std::string_view role) {
  const std::string_view trimmedEmail = text::trim_unicode_space(email);
  const std::string_view name = text::trim_unicode_space(displayName);
  if (!store::validEmailFormat(trimmedEmail)) return fail(store::ErrInvalidEmailAddress);
  if (name.empty()) return fail("display name is required");
  const std::string hash = TRY(LockedPasswordHash());
  return store::CreateLockedUser(store, ctx, trimmedEmail, name, hash, role);
}

Result<std::string> ResetMemberPassword(const store::Store& store, const store::Context& ctx, std::int64_t id,
                                        Time expiresAt) {
  const std::string hash = TRY(LockedPasswordHash());
  return store::ResetPassword(store, ctx, id, hash, expiresAt);
}

}  // namespace kivo::server
