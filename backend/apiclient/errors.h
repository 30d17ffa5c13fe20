// The typed failures of the quotation server's client. They travel as payloads on kivo::Error, so a
// caller finds them anywhere in a chain of wrapped causes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/apicontract/deletion.h"
#include "base/error.h"
#include "base/record.h"

namespace kivo::apiclient {

// The current state of a purchase order that another user changed first ("po_version_conflict").
struct ConflictInfo {
  std::string Code;
  std::string CurrentState;
  std::string UpdatedByName;
  std::string UpdatedAt;
  std::int64_t CurrentVersion = 0;
  std::int64_t UpdatedBy = 0;
  KIVO_RECORD(ConflictInfo);
};

// What changed in a deletion chain since its preview ("deletion_chain_changed"); the new preview
// stays undecoded for the caller that knows its shape.
using DeletionConflictInfo = apicontract::DeletionChainChangedDetails;

// The server answered with a failure status. The error's text is Message alone.
struct StatusError {
  std::optional<ConflictInfo> Conflict;
  std::optional<DeletionConflictInfo> Deletion;
  int StatusCode = 0;
  std::string Code;
  std::string Message;
  int RetryAfterSeconds = 0;  // the reply's Retry-After in seconds, 0 when it had none
  // Written as JSON it is {"message": Message} and nothing else.
  KIVO_RECORD(StatusError);
};

// The exchange failed before a reply status arrived; the error's cause says why.
struct TransportError {};

// The request reached the service whole and no reply came back (the wait ran out or the
// connection closed): the service may have done, or may still be doing, what it was asked.
inline const Error ErrNoReplyAfterSending{"the request was sent whole and no reply came"};
// The caller stopped the transfer through its progress (TransferProgress::stop).
inline const Error ErrTransferStopped{"stopped: the reply was no longer wanted"};

Error makeStatusError(StatusError e);
// "reach the quotation server: <cause>", the cause kept in the chain.
Error makeTransportError(const Error& cause);

// Each looks through the whole chain of wrapped causes.
int StatusOf(const Error& err);
std::string CodeOf(const Error& err);
std::optional<ConflictInfo> ConflictOf(const Error& err);
std::optional<DeletionConflictInfo> DeletionOf(const Error& err);
bool IsTransport(const Error& err);

// Runs call, and when the service answered 503 "busy" (a slot or a row that other requests held),
// once more after the reply's Retry-After (at most kBusyWaitSeconds): by then the others are
// usually done, and the person is told only when the second answer is busy too.
inline constexpr int kBusyWaitSeconds = 10;
Result<void> OnceMoreIfBusy(const std::function<Result<void>()>& call);

}  // namespace kivo::apiclient
