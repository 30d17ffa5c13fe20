// One table from the errors of the store and the authentication service to an HTTP status and the
// service `code` the host and the page tell apart. Rows match sentinels by identity anywhere in an
// error's chain (the outermost match wins); mappers read typed payloads (session refusals,
// conflicts) and may add members to the reply. The body is {"error": text, "code": code, ...}.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kivo::server {

// Raised by the framework itself.
inline const Error ErrInvalidBody{"invalid request body"};
inline const Error ErrInvalidID{"invalid id"};
inline const Error ErrNotFound{"not found"};
inline const Error ErrMethodNotAllowed{"method not allowed"};
// A 405 names the methods the path has (its reply's Allow field).
struct AllowedMethods {
  std::string list;  // "GET, HEAD, POST"
};
Error method_not_allowed(std::string allowed);
inline const Error ErrBodyTooLarge{"request body is too large"};
// For handlers refusing input by a rule of their own (the text is theirs: wrap_detail or wrap_text).
inline const Error ErrBadRequest{"bad request"};
// A failure of the service itself (its files, its tools): answered as an unexpected failure.
inline const Error ErrServerFault{"server fault"};

// The server's own disk is full where it writes (ENOSPC, EDQUOT): 507 "disk_full" with a plain text
// that names which of its folders, never a refusal of the client's request.
inline const Error ErrDiskFull{"the server's disk is full"};
inline constexpr std::string_view kStateFolder = "state folder";
inline constexpr std::string_view kTempFolder = "temporary folder";
struct DiskFullAt {
  std::string folder;  // kStateFolder or kTempFolder
};
// detail (what was being written where) goes to the log.
Error disk_full(std::string_view folder, std::string detail);

// The temporary folder has no room for now: what holds it is still being written, or read by
// clients who will be done later than the request could wait. 503 "busy", with the time the room
// is expected back as Retry-After when its readers' pace tells it.
inline const Error ErrRoomHeld{"the server's temporary folder is full for now"};
struct RoomHeldBy {
  std::string what;  // what its readers are reading ("copies of the archive list"), or empty
  std::uint64_t bytes = 0;
  int seconds = 0;  // when it is expected back; 0: unknown
};
Error room_held(std::string what, std::uint64_t bytes, int seconds, std::string detail);

// The server's own resources failed it where no full disk is to blame: a folder it cannot write
// (missing, read-only, not a folder), no file descriptors left. 503 "unavailable" with Retry-After,
// the fixed text to the client and the cause (with any path) to the log only: the request was not
// at fault, and the same request may go through once the server's administrator has seen to it.
inline const Error ErrServerUnavailable{"the server cannot use its own resources"};
Error server_unavailable(std::string detail);

// Work the service bounds (lists read at once, what streamed replies hold on disk) has no room
// left: 503 "busy" with Retry-After, never a fault of the request.
inline const Error ErrBusy{"the service is busy"};

// An upload that holds room in the temporary folder (a backup to restore) while another of the same
// account's to the same address is still under way: 409 "upload_in_progress", at once, before any
// of its body is read or any room asked for. A client sends the next once the first is answered.
inline const Error ErrUploadUnderWay{
    "an upload from this account to this address is still under way; send the next once it has been answered"};

// The fixed text of every unexpected failure; its detail goes to the log only.
inline constexpr std::string_view kInternalErrorText = "internal server error";
// The fixed text when the database cannot answer (503 "unavailable"), and when every password hash
// or picture decoding slot stays taken (503 "busy"); both replies say when to try again.
inline constexpr std::string_view kUnavailableText = "the service is temporarily unavailable; try again shortly";
inline constexpr std::string_view kBusyText = "the service is busy; try again shortly";
inline constexpr int kUnavailableRetrySeconds = 5;
// A statement the database gave up for a deadlock or a serialization failure (SQLSTATE 40P01,
// 40001): nothing of it was kept, and the same request sent again is expected to go through.
inline constexpr std::string_view kConflictText = "the request met another one changing the same data; try again";
inline constexpr int kConflictRetrySeconds = 1;
inline constexpr int kBusyRetrySeconds = 2;

struct ErrorReply {
  int status = 500;
  std::string code;
  std::string text;
  // Extra members for the body as the text of a JSON object ("{...}", e.g. a conflict's details);
  // empty for none.
  std::string details;
  // Set on unexpected failures: the text the log gets instead of the reply.
  std::string log_detail;
  // Seconds for a Retry-After header; 0 for none.
  int retry_after = 0;
  // Fields the status calls for: a 401's challenge (WWW-Authenticate), a 405's Allow.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ErrorRow {
  Error sentinel;
  int status;
  std::string_view code;
};

// A mapper answers for the errors it recognises (by payload, usually) and returns nothing otherwise.
using ErrorMapper = std::function<std::optional<ErrorReply>(const Error& err)>;

class ErrorTable {
 public:
  // Starts with the rows of the framework, the store and the authentication service.
  ErrorTable();
  void add(std::vector<ErrorRow> rows);
  // Mappers run before the rows, in registration order.
  void add_mapper(ErrorMapper mapper);

  // The reply for err. A database that cannot answer (or a resource of the server's own that failed
  // it) is 503 "unavailable" before anything else; a
  // deadlock or serialization failure is 503 "conflict", a full disk of the server's 507.
  // A matched row or mapper answers with the error's full text; an error nothing recognises is a
  // refusal of the store's own (a plain text, 400 "invalid_request"), data the database refused
  // (SQLSTATE classes 22 and 23: 400 "invalid_request" with a fixed text per case) or a failure of
  // the database or the server (500, fixed text). The database's own words reach only the log.
  // A 401 challenges for a bearer token, saying invalid_token when the one sent was refused; a 405
  // lists the methods the path has.
  ErrorReply reply(const Error& err) const;

 private:
  ErrorReply lookup(const Error& err) const;
  std::vector<ErrorRow> rows_;
  std::vector<ErrorMapper> mappers_;
};

// Whether err is a deadlock or a serialization failure the database reported.
bool database_conflict(const Error& err);

// {"error": text, "code": code} plus the reply's details.
std::string error_body(const ErrorReply& reply);

}  // namespace kivo::server
