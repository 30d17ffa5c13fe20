/*
 * Lists the members of the sign-in and account records for the record macros. No member has an
 * option, so none is marked as stored only or as left out when empty. LoginResponse nests the
 * account as User, while MeResponse repeats the account's members beside the session's.
 */
#include "backend/apicontract/auth.h"

namespace kivo::apicontract {

// MeResponse has its own list below without LastLoginAt; a member added here does not appear there
// by itself.
KIVO_RECORD_FIELDS(AuthUserDTO, KIVO_F(ID), KIVO_F(Email), KIVO_F(DisplayName), KIVO_F(Role), KIVO_F(AvatarURL),
                        KIVO_F(LastLoginAt), KIVO_F(IsActive), KIVO_F(MustChangePassword))
KIVO_RECORD_FIELDS(MeResponse, KIVO_F(Email), KIVO_F(DisplayName), KIVO_F(Role), KIVO_F(AvatarURL), KIVO_F(ID),
                        KIVO_F(MustChangePassword), KIVO_F(IsActive), KIVO_F(ExpiresAt), KIVO_F(AbsoluteExpiresAt),
                        KIVO_F(CanRenew), KIVO_F(Remembered))
KIVO_RECORD_FIELDS(LoginRequest, KIVO_F(Email), KIVO_F(Password), KIVO_F(Remember))
KIVO_RECORD_FIELDS(LoginResponse, KIVO_F(Token), KIVO_F(User))
KIVO_RECORD_FIELDS(RedeemRequest, KIVO_F(Token), KIVO_F(NewPassword))
KIVO_RECORD_FIELDS(RedeemResponse, KIVO_F(Status), KIVO_F(Email))
KIVO_RECORD_FIELDS(ChangePasswordRequest, KIVO_F(CurrentPassword), KIVO_F(NewPassword))
KIVO_RECORD_FIELDS(AccountProfileRequest, KIVO_F(DisplayName), KIVO_F(AvatarBase64), KIVO_F(AvatarMime),
                        KIVO_F(RemoveAvatar))
KIVO_RECORD_FIELDS(AccountProfileResponse, KIVO_F(DisplayName), KIVO_F(AvatarURL))
KIVO_RECORD_FIELDS(AccountDeletionRequest, KIVO_F(Confirm))
KIVO_RECORD_FIELDS(OwnDeletionRequest, KIVO_F(Status), KIVO_F(ID))
KIVO_RECORD_FIELDS(EmailChangeBody, KIVO_F(ProposedEmail))
KIVO_RECORD_FIELDS(EmailChangeRequest, KIVO_F(ProposedEmail), KIVO_F(Status), KIVO_F(RequestedAt), KIVO_F(ID))
KIVO_RECORD_FIELDS(EmailChangeList, KIVO_F(Requests))

}  // namespace kivo::apicontract
