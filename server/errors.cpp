/*
 * Turns an Error and its chain of causes into an HTTP reply and its JSON body. The small
 * constructors attach a payload to a sentinel, and lookup() later finds either one in the chain to
 * choose status, code and text. lookup() tries temporary conditions and server faults first, then
 * mappers, then table rows, and last what the database reported, so that order decides when a
 * chain fits several cases. reply() adds the headers a 401 or 405 needs, and error_body() renders
 * the result.
 */
#include "server/errors.h"

#include <nlohmann/json.hpp>

#include "backend/auth/password.h"
#include "backend/auth/service.h"
#include "backend/render/image/image.h"
#include "backend/store/account/deletion.h"
#include "backend/store/account/email_change.h"
#include "backend/store/account/invites.h"
#include "backend/store/account/sessions.h"
#include "backend/store/db/db.h"
#include "backend/store/quotations/drafts.h"

namespace kivo::server {

namespace {

// Takes the code from the payload, so different refusals can share the 401 and still be told
// apart. As a mapper it runs before the rows, so this code wins even where the chain also holds a
// sentinel with a row.
std::optional<ErrorReply> session_refusal(const Error& err) {
  const auto* s = as<store::SessionError>(err);
  if (s == nullptr) return std::nullopt;
  return ErrorReply{401, s->Code, err.text(), {}, {}};
}

// Statements the database refused for the data's sake (class 22: data exception, 23: integrity)
// are the caller's fault, answered in words of our own: the database's name constraints, columns
// and values. Anything else the database says is ours.
std::optional<std::string_view> data_refusal_text(const store::PgError& pg) {
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {"23505", "a record with the same value already exists"},
      {"23503", "the request refers to a record that does not exist or is still in use"},
      {"23502", "a required value is missing"},
      {"23514", "a value is outside the allowed range"},
      {"23P01", "the request conflicts with an existing record"},
      {"22001", "a text is too long"},
      {"22003", "a number is out of range"},
      {"22007", "a date or time is not valid"},
      {"22008", "a date or time is out of range"},
      {"22021", "a text contains a character that is not allowed"},
      {"22P05", "a text contains a character that is not allowed"},
      {"22P02", "a value is not in the expected form"},
  };
  // Exact states are tried before the two class prefixes below, which would otherwise hide them:
  // 23505 gets its own text, while 23001 falls through to the general one for class 23.
  for (const auto& [state, text] : kTexts)
    if (pg.sqlstate == state) return text;
  if (pg.sqlstate.starts_with("23")) return "the request conflicts with the stored data";
  if (pg.sqlstate.starts_with("22")) return "a value is not valid";
  // With no text, lookup() answers 500 and the database's words go to the log detail.
  return std::nullopt;
}

std::string diskFullText(const DiskFullAt& full) {
  return "the server's disk is full: there is no room left in its " + full.folder +
         ", so nothing was changed; the server's administrator must free space on that disk";
}

std::string sizeText(std::uint64_t bytes) {
  // Rounds up, so a single byte shows as 1 KiB and 1025 bytes as 2 KiB, never as 0.
  const std::uint64_t kib = (bytes + 1023) >> 10;
  // From 10240 KiB on, the size is in whole MiB, rounded down: 10239 stays in KiB, 10240 gives 10
  // MiB, and so does 11263.
  return kib < 10240 ? std::to_string(kib) + " KiB" : std::to_string(kib >> 10) + " MiB";
}

std::string roomHeldText(const RoomHeldBy& held) {
  std::string text = "the server's temporary folder is full for now, so nothing was changed: ";
  // Without both a name and a size there are no readers to blame, so the text speaks of writers
  // and leaves out held.seconds, which lookup() still uses for the retry time.
  if (held.what.empty() || held.bytes == 0)
    return text + "its room is held by files the server is still writing (uploads, backups being made, the newest "
                  "archive list); try again shortly";
  text += sizeText(held.bytes) + " of it is held by " + held.what + " that clients are still downloading";
  if (held.seconds > 0) return text + ", expected back in about " + std::to_string(held.seconds) + " s; try again then";
  return text + "; try again later";
}

}  // namespace

// The folder is for the client's text; detail becomes the error's own text, which lookup() passes
// on only as log_detail.
Error disk_full(std::string_view folder, std::string detail) {
  return Error::with_payload(std::move(detail), DiskFullAt{std::string(folder)}, &ErrDiskFull);
}

Error room_held(std::string what, std::uint64_t bytes, int seconds, std::string detail) {
  return Error::with_payload(std::move(detail), RoomHeldBy{std::move(what), bytes, seconds}, &ErrRoomHeld);
}

Error method_not_allowed(std::string allowed) {
  return Error::with_payload(ErrMethodNotAllowed.text(), AllowedMethods{std::move(allowed)}, &ErrMethodNotAllowed);
}

Error server_unavailable(std::string detail) { return wrap_detail(ErrServerUnavailable, std::move(detail)); }

bool database_conflict(const Error& err) {
  // Tests each PgError in the chain, not just the outermost, so a deadlock beneath another
  // database error still counts.
  for (const Error* e = &err; e != nullptr; e = e->cause())
    if (const auto* pg = e->payload<store::PgError>(); pg != nullptr && (pg->sqlstate == "40P01" || pg->sqlstate == "40001"))
      return true;
  return false;
}

ErrorTable::ErrorTable() {
  add({
      {ErrInvalidBody, 400, "invalid_request"},
      {ErrInvalidID, 400, "invalid_request"},
      {ErrBadRequest, 400, "invalid_request"},
      {ErrNotFound, 404, "not_found"},
      {ErrMethodNotAllowed, 405, "method_not_allowed"},
      {ErrBodyTooLarge, 413, "payload_too_large"},
      {ErrUploadUnderWay, 409, "upload_in_progress"},

      {auth::ErrInvalidCredentials, 401, "invalid_credentials"},
      {auth::ErrTooManyAttempts, 429, "rate_limited"},
      {auth::ErrMissingSession, 401, "session_invalid"},
      {auth::ErrNotSignedIn, 401, "session_invalid"},
      {auth::ErrAdminRequired, 403, "admin_required"},
      {auth::ErrBootstrapDisabled, 409, "bootstrap_disabled"},
      {auth::ErrBootstrapFieldsRequired, 400, "invalid_request"},

      {store::ErrNoRows, 404, "not_found"},
      {store::ErrLastActiveAdmin, 409, "last_admin"},
      {store::ErrClientNotFound, 404, "not_found"},
      {store::ErrDraftNotFound, 404, "not_found"},
      {store::ErrInvalidEmailAddress, 400, "invalid_request"},
      {store::ErrInvalidInviteToken, 400, "invalid_invite"},
      {store::ErrPasswordHashRequired, 400, "invalid_request"},
  });
  add_mapper(session_refusal);
}

// Appends without looking for duplicates. lookup() scans in this order, so for a repeated sentinel
// the row added first wins.
void ErrorTable::add(std::vector<ErrorRow> rows) {
  for (auto& r : rows) rows_.push_back(std::move(r));
}

void ErrorTable::add_mapper(ErrorMapper mapper) { mappers_.push_back(std::move(mapper)); }

ErrorReply ErrorTable::reply(const Error& err) const {
  ErrorReply r = lookup(err);
  if (r.status == 401) {
    // No error code when no token came with the request, or the refusal was of something else
    // (a password); a token the service refused is an invalid one.
    const bool token_refused = as<store::SessionError>(err) != nullptr;
    r.headers.emplace_back("WWW-Authenticate", token_refused ? R"(Bearer error="invalid_token")" : "Bearer");
  }
  // Both conditions are needed: if an earlier case in lookup() chose another status, the payload
  // may still be in the chain, but Allow would not fit the reply.
  if (const auto* allowed = as<AllowedMethods>(err); r.status == 405 && allowed != nullptr)
    r.headers.emplace_back("Allow", allowed->list);
  return r;
}

ErrorReply ErrorTable::lookup(const Error& err) const {
  // A row another request held past this one's lock wait: the database answers, and the same
  // request a moment later goes through.
  if (store::is_pg_error(err, "55P03"))
    return ErrorReply{503, "busy", std::string(kBusyText), {}, err.text(), kBusyRetrySeconds};
  if (store::database_unavailable(err) || is(err, ErrServerUnavailable))
    return ErrorReply{503, "unavailable", std::string(kUnavailableText), {}, err.text(), kUnavailableRetrySeconds};
  if (is(err, ErrBusy) || is(err, auth::ErrHashingBusy) || is(err, image::ErrDecodingBusy))
    return ErrorReply{503, "busy", std::string(kBusyText), {}, err.text(), kBusyRetrySeconds};
  // Must come before the database fallback at the end: 40001 is in neither class 22 nor 23 and
  // would come out there as a 500 with no retry time.
  if (database_conflict(err))
    return ErrorReply{503, "conflict", std::string(kConflictText), {}, err.text(), kConflictRetrySeconds};
  // A retry_after of 0 would mean no header, so an unknown time falls back to kBusyRetrySeconds:
  // 30 stays 30, 0 becomes 2.
  if (const auto* held = as<RoomHeldBy>(err))
    return ErrorReply{503, "busy", roomHeldText(*held), {}, err.text(), held->seconds > 0 ? held->seconds : kBusyRetrySeconds};
  if (const auto* full = as<DiskFullAt>(err))
    return ErrorReply{507, "disk_full", diskFullText(*full), {}, err.text()};
  // Placed ahead of mappers and rows, so a fault whose chain also holds ErrNotFound is still a 500
  // and its text stays out of the reply.
  if (is(err, ErrServerFault)) return ErrorReply{500, "internal", std::string(kInternalErrorText), {}, err.text()};
  for (const auto& m : mappers_)
    if (auto r = m(err)) return *r;
  // The chain is the outer loop, so the outermost error with a row wins whatever the order of the
  // rows: ErrBadRequest caused by store::ErrNoRows gives 400, not 404. The reply still carries the
  // text of the whole err.
  for (const Error* e = &err; e != nullptr; e = e->cause())
    for (const auto& row : rows_)
      if (e->same(row.sentinel)) return ErrorReply{row.status, std::string(row.code), err.text(), {}, {}};
  const auto* pg = as<store::PgError>(err);
  // Here the error's text reaches the client. A failure whose text must stay in the log needs a
  // sentinel or payload that one of the cases above recognises.
  if (pg == nullptr) return ErrorReply{400, "invalid_request", err.text(), {}, {}};
  if (auto text = data_refusal_text(*pg)) return ErrorReply{400, "invalid_request", std::string(*text), {}, err.text()};
  return ErrorReply{500, "internal", std::string(kInternalErrorText), {}, err.text()};
}

std::string error_body(const ErrorReply& reply) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["error"] = reply.text;
  body["code"] = reply.code;
  if (!reply.details.empty()) {
    // Parsing with exceptions off turns malformed details into a discarded value, which is not an
    // object, so the body then keeps just its two fixed members.
    auto extra = nlohmann::ordered_json::parse(reply.details, nullptr, false);
    if (extra.is_object())
      for (auto& [k, v] : extra.items())
        if (k != "error" && k != "code") body[k] = v;
  }
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw while
  // an error is being answered.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kivo::server
