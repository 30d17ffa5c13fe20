// Wire records of signing in and of the signed-in account's own session, profile and requests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/record.h"

namespace kivo::apicontract {

// The signed-in account: the service sends it in the sign-in reply and the page shows it. The host
// hands the page no last sign-in and counts every account the service answers for as active.
struct AuthUserDTO {
  std::int64_t ID = 0;
  std::string Email;
  std::string DisplayName;
  std::string Role;
  std::string AvatarURL;    // a data: URL of the picture, "" without one
  std::string LastLoginAt;  // RFC 3339, "" before the first sign-in
  bool IsActive = false;
  bool MustChangePassword = false;
  KIVO_RECORD(AuthUserDTO);
};

// Reply of GET /v1/auth/me and POST /v1/auth/renew: the account's members at the top level with the
// session's beside them.
struct MeResponse {
  std::string Email;
  std::string DisplayName;
  std::string Role;
  std::string AvatarURL;
  std::int64_t ID = 0;
  bool MustChangePassword = false;
  bool IsActive = false;
  std::string ExpiresAt;
  std::string AbsoluteExpiresAt;
  bool CanRenew = false;
  bool Remembered = false;
  KIVO_RECORD(MeResponse);
};

// Body of POST /v1/auth/login.
struct LoginRequest {
  std::string Email;
  std::string Password;
  bool Remember = false;
  KIVO_RECORD(LoginRequest);
};

struct LoginResponse {
  std::string Token;
  AuthUserDTO User;
  KIVO_RECORD(LoginResponse);
};

// Body of POST /v1/auth/redeem: an invite code and the password it sets.
struct RedeemRequest {
  std::string Token;
  std::string NewPassword;
  KIVO_RECORD(RedeemRequest);
};

struct RedeemResponse {
  std::string Status;  // "ok"
  std::string Email;
  KIVO_RECORD(RedeemResponse);
};

// Body of PATCH /v1/auth/password.
struct ChangePasswordRequest {
  std::string CurrentPassword;
  std::string NewPassword;
  KIVO_RECORD(ChangePasswordRequest);
};

// Body of PATCH /v1/auth/profile.
struct AccountProfileRequest {
  std::string DisplayName;
  std::string AvatarBase64;
  std::string AvatarMime;
  bool RemoveAvatar = false;
  KIVO_RECORD(AccountProfileRequest);
};

struct AccountProfileResponse {
  std::string DisplayName;
  std::string AvatarURL;
  KIVO_RECORD(AccountProfileResponse);
};

// Body of POST /v1/auth/deletion-request.
struct AccountDeletionRequest {
  bool Confirm = false;
  KIVO_RECORD(AccountDeletionRequest);
};

// The account's own deletion request (the reply of that POST, the rows of .../mine); the page's
// record as well.
struct OwnDeletionRequest {
  std::string Status;
  std::int64_t ID = 0;
  KIVO_RECORD(OwnDeletionRequest);
};

// Body of POST /v1/auth/email-change-request.
struct EmailChangeBody {
  std::string ProposedEmail;
  KIVO_RECORD(EmailChangeBody);
};

// The account's own e-mail change request; the page's record as well.
struct EmailChangeRequest {
  std::string ProposedEmail;
  std::string Status;
  std::string RequestedAt;
  std::int64_t ID = 0;
  KIVO_RECORD(EmailChangeRequest);
};

// Reply of GET /v1/auth/email-change-requests/mine.
struct EmailChangeList {
  std::vector<EmailChangeRequest> Requests;
  KIVO_RECORD(EmailChangeList);
};

}  // namespace kivo::apicontract
