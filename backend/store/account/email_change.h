// Changes of an account's e-mail, which is its sign-in identity. Administrators set it directly;
// other account holders ask, and an administrator approves or rejects the request. An account has
// at most one pending request (a partial unique index holds that rule); decided requests stay as
// history. Every change signs the account out everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/store/db/store.h"
#include "base/record.h"
#include "base/time.h"

namespace kivo::store {

inline const Error ErrInvalidEmailAddress{"invalid email address"};

// A request as the administrators' list sends it. The requester's current e-mail and display name
// are filled where the statement joins the account; Status is "pending", "approved" or "rejected".
using EmailChangeRequest = apicontract::EmailChangeRow;

// The store's one e-mail rule (the company profile uses it too): after trimming, not empty, no
// U+0020, and exactly one "@" with text on both sides. No dot is required.
bool ValidEmailFormat(std::string_view email);

struct EmailChange {
  std::string Previous;
  std::string Current;  // normalised
};

// The administrator's direct change. Setting the e-mail the account already has is allowed and
// still signs it out; a pending request of the account is left as it is.
Result<EmailChange> SetUserEmail(const Store& store, const Context& ctx, std::int64_t userId, std::string_view email);

// A new pending request, or the one already pending returned unchanged (the new proposal is then
// dropped without an error).
Result<EmailChangeRequest> RequestEmailChange(const Store& store, const Context& ctx, std::int64_t userId,
                                              std::string_view proposedEmail);
// Newest first; Email and DisplayName stay empty.
Result<std::vector<EmailChangeRequest>> ListUserEmailChangeRequests(const Store& store, const Context& ctx,
                                                                    std::int64_t userId);
// Every pending request, newest first, with the requester's e-mail and display name.
Result<std::vector<EmailChangeRequest>> ListEmailChangeRequests(const Store& store, const Context& ctx);
// A failed approval leaves the request pending, so it can still be rejected. Email and DisplayName
// of the result stay empty.
Result<EmailChangeRequest> DecideEmailChange(const Store& store, const Context& ctx, std::int64_t requestId,
                                             std::int64_t deciderId, bool approve);

}  // namespace kivo::store
