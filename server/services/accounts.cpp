#include "server/services/accounts.h"

#include "backend/auth/password.h"
#include "backend/render/image/image.h"
#include "backend/store/account/email_change.h"
#include "backend/store/account/invites.h"
#include "backend/store/account/sessions.h"
#include "backend/store/account/user_guards.h"
#include "backend/rules/limits.h"
#include "backend/rules/password.h"
#include "base/crypto.h"
#include "base/text.h"
#include "server/image_size.h"
#include "server/reply.h"

namespace kivo::server {

namespace {

// A password hash nobody can sign in with: the hash of random bytes that are never shown or kept.
// It has the form of every other hash, so a locked account fails sign-in exactly like a wrong
// password, at the same cost.
Result<std::string> lockedPasswordHash() {
  const std::string unusable = crypto::hex(TRY(crypto::random_bytes(32)));
  return auth::HashPassword(unusable);
}

// What every new account, the first included, is made of: a trimmed, well-formed e-mail, a name,
// and a locked password written with the must-change flag by the statement that creates it.
struct NewAccount {
  std::string_view email;
  std::string_view name;
  std::string lockedHash;
};

Result<NewAccount> newAccount(std::string_view email, std::string_view displayName) {
  const std::string_view trimmedEmail = text::trim_unicode_space(email);
  const std::string_view name = text::trim_unicode_space(displayName);
  if (!store::ValidEmailFormat(trimmedEmail)) return fail(store::ErrInvalidEmailAddress);
  if (name.empty()) return fail("display name is required");
  return NewAccount{trimmedEmail, name, TRY(lockedPasswordHash())};
}

}  // namespace

Result<store::AuthUser> CreateMember(const store::Store& store, const store::Context& ctx, std::string_view email,
                                     std::string_view displayName, std::string_view role) {
  const NewAccount a = TRY(newAccount(email, displayName));
  return store::CreateLockedUser(store, ctx, a.email, a.name, a.lockedHash, role);
}

Result<std::string> CreateFirstAdministrator(const store::Store& store, const store::Context& ctx,
                                             std::string_view email, std::string_view displayName, Time expiresAt) {
  const NewAccount a = TRY(newAccount(email, displayName));
  store::Pool* pool = TRY(store.PoolOrError());
  // The account and its code commit together: an administrator without a code would have no way in
  // but another first run.
  auto tx = TRY_WRAP("begin create first administrator", pool->begin());
  std::optional<store::AuthUser> user = TRY(store::WaitingFirstAdministratorOn(tx, store, ctx));
  if (!user) {
    user = TRY(store::CreateFirstUserOn(tx, store, ctx, a.email, a.name, a.lockedHash, store::kRoleAdmin, true));
  } else if (store::NormalizeEmail(user->Email) != store::NormalizeEmail(a.email)) {
    // Another e-mail is most likely a typing slip in the second run: the account is left as it is
    // and the run says which e-mail would give a fresh code.
    return fail(wrap_text("the first administrator, " + user->Email +
                              ", has not signed in yet; run init-admin with --email " + user->Email +
                              " for a fresh invite code",
                          ErrOtherFirstAdministrator));
  }
  // A new code replaces every earlier one of the account.
  std::string code = TRY(store::IssueInviteTokenOn(tx, store, user->ID, expiresAt));
  TRY_WRAP("commit create first administrator", tx.commit());
  return code;
}

namespace {

// A password a member chooses, held to the password rule; a refusal is a 400 with the rule's text.
Result<void> checkChosenPassword(std::string_view password) {
  if (auto ok = rules::CheckNewPassword(password); !ok) return fail(bad_request(ok.error().text()));
  return {};
}

}  // namespace

Result<store::AuthUser> RedeemInvite(const store::Store& store, const store::Context& ctx, std::string_view token,
                                     std::string_view newPassword, Time now) {
  TRY(checkChosenPassword(newPassword));
  // The code is looked at before the memory-hard hash: an unknown one must cost no hashing.
  // Redeeming checks it again, in the transaction that consumes it.
  if (!TRY(store::InviteTokenIsLive(store, ctx, token, now))) return fail(store::ErrInvalidInviteToken);
  const std::string hash = TRY(auth::HashPassword(newPassword));
  const std::int64_t id = TRY(store::RedeemInviteToken(store, ctx, token, hash, now));
  return store::GetUserByID(store, ctx, id);
}

Result<void> ChangeOwnPassword(const store::Store& store, const store::Context& ctx, auth::LoginLimiter& limiter,
                               const PasswordChange& change, Time now) {
  store::AuthUser user = TRY(store::GetUserByID(store, ctx, change.userID));
  // Guesses at the current password count against the same limiter as sign-in, so a stolen
  // session cannot find it out.
  if (!user.MustChangePassword) {
    const std::string key = store::NormalizeEmail(user.Email);
    // The hashing slot comes before the attempt is counted: one turned away busy counts nowhere.
    auth::HashingSlot slot = TRY(auth::HashingSlot::Acquire());
    if (!TRY(limiter.Admit(ctx, key, change.address, now))) return fail(auth::ErrTooManyAttempts);
    if (!auth::VerifyPassword(slot, user.PasswordHash, change.currentPassword)) {
      TRY(limiter.Failed(ctx, key, change.address, now));
      return fail(bad_request("the current password is not correct"));
    }
    TRY(limiter.Succeeded(ctx, key, change.address, now));
  }
  TRY(checkChosenPassword(change.newPassword));
  const std::string hash = TRY(auth::HashPassword(change.newPassword));
  TRY(store::UpdatePassword(store, ctx, user.ID, hash));
  TRY(store::RevokeOtherUserSessions(store, ctx, user.ID, auth::HashSessionToken(change.sessionToken)));
  return {};
}

Result<store::AuthUser> UpdateOwnProfile(const store::Store& store, const store::Context& ctx,
                                         const ProfileChange& change) {
  if (change.avatar) {
    if (change.avatar->size() > rules::kMaxAvatarBytes) return fail(bad_request("the picture is over 512KB"));
    if (!rules::Accepts(rules::kAvatarTypes, change.avatarMime)) return fail(bad_request(ErrPictureType.text()));
    const PictureLimits limits{rules::kMaxAvatarSide, rules::kMaxAvatarFrames, rules::kMaxAvatarAnimationPixels};
    if (auto decoded = DecodePicture(change.avatarMime, *change.avatar, limits); !decoded) {
      if (is(decoded.error(), image::ErrDecodingBusy)) return fail(decoded.error());
      return fail(bad_request(decoded.error().text()));
    }
  }
  const std::string name(text::trim_unicode_space(change.displayName));
  TRY(store::SetProfile(store, ctx, change.userID, name, change.avatar, change.avatarMime, change.removeAvatar));
  return store::GetUserByID(store, ctx, change.userID);
}

Result<std::string> ResetMemberPassword(const store::Store& store, const store::Context& ctx, std::int64_t id,
                                        Time expiresAt) {
  const std::string hash = TRY(lockedPasswordHash());
  return store::ResetPassword(store, ctx, id, hash, expiresAt);
}

Result<RenewedSession> RenewOwnSession(auth::Service& auth, const store::Store& store, const store::Context& ctx,
                                       std::string_view token, store::AuthUser user) {
  RenewedSession out{TRY(auth.RenewSession(ctx, token)), std::move(user)};
  out.user.Avatar = TRY(store::GetUserAvatar(store, ctx, out.user.ID));
  return out;
}

}  // namespace kivo::server
