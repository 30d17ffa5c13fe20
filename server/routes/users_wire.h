// The account as the service sends it (sign-in reply, team list).
#pragma once

#include "backend/apicontract/auth.h"
#include "backend/store/users.h"

namespace kivo::server {

using apicontract::UserRow;

UserRow user_row(const store::AuthUser& u);

}  // namespace kivo::server
