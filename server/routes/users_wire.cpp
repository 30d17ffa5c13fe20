/*
 * Turns a stored account into the row sent to clients, with the avatar inlined as a base64 data
 * URL.
 */
#include "server/routes/users_wire.h"

#include "base/base64.h"

namespace kivo::server {

UserRow user_row(const store::AuthUser& u) {
  UserRow r;
  r.ID = u.ID;
  r.Email = u.Email;
  r.DisplayName = u.DisplayName;
  r.Role = u.Role;
  // A missing or empty avatar leaves AvatarURL unset.
  if (u.Avatar && !u.Avatar->empty())
    r.AvatarURL = "data:" + (u.AvatarMime.empty() ? std::string("image/png") : u.AvatarMime) + ";base64," +
                  base64::encode(*u.Avatar);
  if (!u.LastLoginAt.is_zero()) r.LastLoginAt = timefmt::rfc3339(u.LastLoginAt);
  r.IsActive = u.IsActive;
  r.MustChangePassword = u.MustChangePassword;
  return r;
}

}  // namespace kivo::server
