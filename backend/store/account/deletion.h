// Account deletion requests and the account audit log. An account holder asks for the account to
// be deleted; an administrator approves or rejects. Approval is a soft delete: the account is
// deactivated, signed out everywhere and loses its private quotation drafts, while the account row
// and everything it authored stay. An account has at most one pending request (a partial unique
// index holds that rule); decided requests stay as history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/store/db/store.h"
#include "base/record.h"
#include "base/time.h"

namespace kivo::store {

inline const Error ErrLastActiveAdmin{"cannot remove the last active admin"};

// A request is the record the page shows; the store writes its time as RFC 3339 text.
using apicontract::DeletionRequest;

// One row of the account audit log; an absent id is stored as NULL. AuditCount (restore.h) counts
// the rows of an action.
Result<void> Audit(const Store& store, const Context& ctx, std::optional<std::int64_t> actorId, std::string_view action,
                   std::optional<std::int64_t> targetUserId, std::string_view details);

// A new pending request, or the one already pending returned unchanged, with the requester's
// e-mail and display name. The requester's role and state are not looked at.
Result<DeletionRequest> RequestDeletion(const Store& store, const Context& ctx, std::int64_t userId);
// Newest first; Email and DisplayName stay empty.
Result<std::vector<DeletionRequest>> ListUserDeletionRequests(const Store& store, const Context& ctx,
                                                              std::int64_t userId);
// Every pending request, newest first, with the requester's e-mail and display name.
Result<std::vector<DeletionRequest>> ListDeletionRequests(const Store& store, const Context& ctx);
// Approving deactivates the requester, revokes its sessions and deletes its drafts, all in one
// transaction; an approval that would leave no active administrator is refused. Email and
// DisplayName of the result stay empty.
Result<DeletionRequest> DecideDeletion(const Store& store, const Context& ctx, std::int64_t requestId,
                                       std::int64_t deciderId, bool approve);

}  // namespace kivo::store
