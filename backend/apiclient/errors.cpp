/*
 * Wraps status and transport failures as payloads on Error and reads them back. The accessors look
 * the payload up with as<> and return a neutral value when it is absent, so callers need no type
 * check first. OnceMoreIfBusy builds on them to decide on a second attempt.
 */
#include "backend/apiclient/errors.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kivo::apiclient {

KIVO_RECORD_FIELDS(ConflictInfo, KIVO_FK(Code, "code"), KIVO_FK(CurrentState, "currentState"),
                   KIVO_FK(UpdatedByName, "updatedByName"), KIVO_FK(UpdatedAt, "updatedAt"),
                   KIVO_FK(CurrentVersion, "currentVersion"), KIVO_FK(UpdatedBy, "updatedBy"))


KIVO_RECORD_FIELDS(StatusError, KIVO_FK(Message, "message"))

Error makeStatusError(StatusError e) {
  // Copied first, because e, Message included, is moved into the payload on the next line.
  std::string text = e.Message;
  return Error::with_payload(std::move(text), std::move(e));
}

Error makeTransportError(const Error& cause) {
  return Error::with_payload("reach the quotation server: " + cause.text(), TransportError{}, &cause);
}

// 0 means that no status failure is in the chain, as with a transport failure.
int StatusOf(const Error& err) {
  const StatusError* s = as<StatusError>(err);
  return s ? s->StatusCode : 0;
}

std::string CodeOf(const Error& err) {
  const StatusError* s = as<StatusError>(err);
  return s ? s->Code : std::string();
}

std::optional<ConflictInfo> ConflictOf(const Error& err) {
  const StatusError* s = as<StatusError>(err);
  return s ? s->Conflict : std::nullopt;
}

std::optional<DeletionConflictInfo> DeletionOf(const Error& err) {
  const StatusError* s = as<StatusError>(err);
  return s ? s->Deletion : std::nullopt;
}

bool IsTransport(const Error& err) { return as<TransportError>(err) != nullptr; }

Result<void> OnceMoreIfBusy(const std::function<Result<void>()>& call) {
  auto first = call();
  if (first || StatusOf(first.error()) != 503 || CodeOf(first.error()) != "busy") return first;
  const StatusError* busy = as<StatusError>(first.error());
  // The wait is held within 0 to kBusyWaitSeconds: 3 waits 3 seconds, 60 waits 10, and 0 retries
  // at once.
  std::this_thread::sleep_for(std::chrono::seconds(std::clamp(busy->RetryAfterSeconds, 0, kBusyWaitSeconds)));
  return call();
}

}  // namespace kivo::apiclient
