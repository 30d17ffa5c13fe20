// The account as the service sends it (sign-in reply, team list).
#pragma once

#include <cstdint>
#include <string>

#include "backend/store/account/users.h"
#include "base/record.h"

namespace kivo::server {

struct UserRow {
  std::int64_t ID = 0;
  std::string Email;
  std::string DisplayName;
  std::string Role;
  std::string AvatarURL;  // a data: URL of the picture, "" without one
  std::string LastLoginAt;  // RFC 3339, "" before the first sign-in
  bool IsActive = false;
  bool MustChangePassword = false;
  KIVO_RECORD(UserRow);
};

UserRow user_row(const store::AuthUser& u);

}  // namespace kivo::server
