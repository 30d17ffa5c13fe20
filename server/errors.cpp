#include "server/errors.h"

#include <nlohmann/json.hpp>

#include "backend/auth/password.h"
#include "backend/auth/service.h"
#include "backend/store/account/deletion.h"
#include "backend/store/account/email_change.h"
#include "backend/store/account/invites.h"
#include "backend/store/account/sessions.h"
#include "backend/store/db/db.h"
#include "backend/store/quotations/drafts.h"

namespace kivo::server {

namespace {

std::optional<ErrorReply> session_refusal(const Error& err) {
  const auto* s = as<store::SessionError>(err);
  if (s == nullptr) return std::nullopt;
  return ErrorReply{401, s->Code, err.text(), {}, {}};
}

// Statements the database refused for the data's sake (class 22: data exception, 23: integrity)
// are the caller's fault; anything else the database says is ours.
bool data_refusal(const store::PgError& pg) {
  return pg.sqlstate.starts_with("22") || pg.sqlstate.starts_with("23");
}

}  // namespace

ErrorTable::ErrorTable() {
  add({
      {ErrInvalidBody, 400, "invalid_request"},
      {ErrInvalidID, 400, "invalid_request"},
      {ErrBadRequest, 400, "invalid_request"},
      {ErrNotFound, 404, "not_found"},
      {ErrMethodNotAllowed, 405, "method_not_allowed"},
      {ErrBodyTooLarge, 413, "payload_too_large"},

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

void ErrorTable::add(std::vector<ErrorRow> rows) {
  for (auto& r : rows) rows_.push_back(std::move(r));
}

void ErrorTable::add_mapper(ErrorMapper mapper) { mappers_.push_back(std::move(mapper)); }

ErrorReply ErrorTable::reply(const Error& err) const {
  if (is(err, ErrServerFault)) return ErrorReply{500, "internal", std::string(kInternalErrorText), {}, err.text()};
  for (const auto& m : mappers_)
    if (auto r = m(err)) return *r;
  for (const Error* e = &err; e != nullptr; e = e->cause())
    for (const auto& row : rows_)
      if (e->same(row.sentinel)) return ErrorReply{row.status, std::string(row.code), err.text(), {}, {}};
  if (const auto* pg = as<store::PgError>(err); pg == nullptr || data_refusal(*pg))
    return ErrorReply{400, "invalid_request", err.text(), {}, {}};
  return ErrorReply{500, "internal", std::string(kInternalErrorText), {}, err.text()};
}

std::string error_body(const ErrorReply& reply) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["error"] = reply.text;
  body["code"] = reply.code;
  if (!reply.details.empty()) {
    auto extra = nlohmann::ordered_json::parse(reply.details, nullptr, false);
    if (extra.is_object())
      for (auto& [k, v] : extra.items())
        if (k != "error" && k != "code") body[k] = v;
  }
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kivo::server
