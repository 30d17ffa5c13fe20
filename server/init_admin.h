// The first administrator of an empty database: an account with an invite code its owner redeems on
// the sign-in screen to choose a password. There is no built-in password anywhere.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/config.h"
#include "server/context.h"

namespace kivo::server {

inline const Error ErrAccountsExist{"the database already has accounts; ask an administrator for an invite"};

// How long the first invite stays redeemable.
inline constexpr std::chrono::hours kFirstInviteLifetime{24};

// Creates the account and returns the invite code (shown once, never stored in clear); while that
// administrator has not got in, a run for the same e-mail returns a fresh code that voids the
// earlier one (CreateFirstAdministrator).
Result<std::string> CreateFirstAdmin(const App& app, std::string_view email, std::string_view name);
// The same over a fresh connection to the configured database (migrations run first).
Result<std::string> InitAdmin(const Config& config, std::string_view email, std::string_view name);

}  // namespace kivo::server
