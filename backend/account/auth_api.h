// AuthAPI: the bound object through which the page signs in and out, checks and renews the
// session and manages the user's own account. It holds nothing; the server decides everything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/admin/admin_records.h"
#include "backend/apicontract/auth.h"
#include "base/error.h"
#include "base/record.h"

namespace kivo::bind {
class Dispatcher;
}

namespace kivo::backend {

using apicontract::AuthUserDTO;

// The outcome of a session check or renewal. State is one of "active", "expired", "revoked",
// "inactive", "invalid", "rate_limited", "incompatible", "server_error", "unreachable".
struct SessionStatus {
  std::string State;
  AuthUserDTO User;
  std::string Code;
  std::string Message;
  std::string ExpiresAt;
  bool CanRenew = false;
  KIVO_RECORD(SessionStatus);
};

// The account's own requests, as the service sends them.
using apicontract::EmailChangeRequest;
using apicontract::OwnDeletionRequest;

inline const Error ErrSignInFailed{"sign in failed"};
inline const Error ErrInviteNotAccepted{"invite code was not accepted"};
inline const Error ErrNoSavedSession{"no saved session"};

class AuthAPI {
 public:
  Result<AuthUserDTO> Login(const std::string& email, const std::string& password, bool remember);
  // The e-mail address of the activated account.
  Result<std::string> RedeemInvite(const std::string& code, const std::string& newPassword);
  Result<void> Logout();
  Result<AuthUserDTO> RestoreSession();
  SessionStatus CheckSession();
  SessionStatus RenewSession();
  Result<AuthUserDTO> CurrentUser();
  Result<void> ChangePassword(const std::string& currentPassword, const std::string& newPassword);
  Result<void> LogoutEverywhere();
  Result<DeletionRequest> RequestDeletion(bool confirm);
  Result<std::vector<OwnDeletionRequest>> MyDeletionRequests();
  Result<EmailChangeRequest> RequestEmailChange(const std::string& proposedEmail);
  Result<std::vector<EmailChangeRequest>> MyEmailChangeRequests();
  Result<CompanyProfile> GetCompany();
  Result<AuthUserDTO> UpdateProfile(const std::string& displayName, const std::string& avatarBase64,
                                    const std::string& avatarMime, bool removeAvatar);
  // The service's base URL, so the page can name the service it cannot reach.
  Result<std::string> ServiceAddress();
};

// Registers every method of api under the object name "AuthAPI".
void bindAuthAPI(bind::Dispatcher& d, AuthAPI& api);

}  // namespace kivo::backend
