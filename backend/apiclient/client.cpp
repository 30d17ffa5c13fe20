#include "backend/apiclient/client.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/text.h"

namespace kivo::apiclient {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Connections, name lookups and TLS sessions are shared by every request of one client, so
// connections are reused between requests made on different tasks.
struct Client::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Impl() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Impl() { curl_share_cleanup(share); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // The sockets of the connections this client holds open, whichever request opened them. A
  // request that watches its own bytes leave finds its connection's socket here: curl names the
  // socket of a connection from a shared cache to no request while it runs.
  std::mutex sockets_mu;
  std::vector<curl_socket_t> sockets;

  static int onSocketOpened(void* self_ptr, curl_socket_t fd, curlsocktype purpose) {
    if (purpose == CURLSOCKTYPE_IPCXN) {
      auto* self = static_cast<Impl*>(self_ptr);
      std::lock_guard lock(self->sockets_mu);
      self->sockets.push_back(fd);
    }
    return CURL_SOCKOPT_OK;
  }
  static int onSocketClosing(void* self_ptr, curl_socket_t fd) {
    auto* self = static_cast<Impl*>(self_ptr);
    {
      std::lock_guard lock(self->sockets_mu);
      std::erase(self->sockets, fd);
    }
    return ::close(fd);
  }

  // The open socket whose near end has local_port and whose far end remote_port; CURL_SOCKET_BAD
  // when none has.
  curl_socket_t socketOf(int local_port, int remote_port) {
    auto port = [](const sockaddr_storage& a) -> int {
      if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
      if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
      return -1;
    };
    std::lock_guard lock(sockets_mu);
    for (curl_socket_t fd : sockets) {
      sockaddr_storage near{}, far{};
      socklen_t near_len = sizeof near, far_len = sizeof far;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&near), &near_len) != 0 || port(near) != local_port) continue;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&far), &far_len) != 0 || port(far) != remote_port) continue;
      return fd;
    }
    return CURL_SOCKET_BAD;
  }
};

namespace {

// What happens to a reply's body, chosen once its status is known.
struct ReadRule {
  std::size_t max = 0;     // bytes kept; 0: the body is not read
  bool fail_over = false;  // a longer body is a read failure rather than a cut
};
constexpr ReadRule kSkipBody{0, false};
constexpr ReadRule kErrorBody{kErrorReadLimit, false};
constexpr ReadRule wholeBody(std::size_t max) { return {max, true}; }

struct Outcome {
  enum Kind { kReply, kReadFailed, kTransport } kind = kReply;
  long status = 0;
  std::string body;
  Headers headers;
  std::optional<Error> cause;  // kReadFailed, kTransport
};

// The service's word, in a reply's head, that its body was still being made when the head went.
constexpr std::string_view kBeingPrepared = "X-Being-Prepared";

bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

class Transfer {
 public:
  // A transfer ends when no byte moves either way for the stall time-out, never for its length,
  // except while the request, sent whole, waits for its reply to begin: that wait is reply_wait
  // (zero: the stall time-out). progress, when given, is told how much of the request has gone and
  // of the reply has come.
  Transfer(Client::Impl& impl, const ClientOptions& options, std::chrono::seconds reply_wait = {},
           TransferProgress* progress = nullptr)
      : impl_(impl), progress_(progress) {
    curl_ = curl_easy_init();
    errbuf_[0] = '\0';
    curl_easy_setopt(curl_, CURLOPT_SHARE, impl.share);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl_, CURLOPT_UNRESTRICTED_AUTH, 0L);  // the bearer header stays with its origin
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_ACCEPT_ENCODING, "");
    // A proxy's answer to CONNECT is not the service's reply; only the service's headers are kept.
    curl_easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // curl's own low-speed limit cannot tell the wait for a reply from a stalled transfer.
    stall_ = options.stall_timeout;
    reply_wait_ = reply_wait.count() > 0 ? reply_wait : options.stall_timeout;
    last_move_ = std::chrono::steady_clock::now();
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl_, CURLOPT_SOCKOPTFUNCTION, &Client::Impl::onSocketOpened);
    curl_easy_setopt(curl_, CURLOPT_SOCKOPTDATA, &impl);
    curl_easy_setopt(curl_, CURLOPT_CLOSESOCKETFUNCTION, &Client::Impl::onSocketClosing);
    curl_easy_setopt(curl_, CURLOPT_CLOSESOCKETDATA, &impl);
    curl_easy_setopt(curl_, CURLOPT_PREREQFUNCTION, &Transfer::onConnected);
    curl_easy_setopt(curl_, CURLOPT_PREREQDATA, this);
    // No "Expect: 100-continue" round trip for larger bodies.
    addHeader("Expect:");
  }

  ~Transfer() {
    curl_easy_cleanup(curl_);
    if (mime_) curl_mime_free(mime_);
    if (url_) curl_url_cleanup(url_);
    curl_slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Method and address; "build API request: %w" when the address is not a URL.
  Result<void> build(std::string_view method, const std::string& url) {
    url_ = curl_url();
    CURLUcode uc = curl_url_set(url_, CURLUPART_URL, url.c_str(), 0);
    if (uc != CURLUE_OK) return fail(wrap("build API request", Error(curl_url_strerror(uc))));
    curl_easy_setopt(curl_, CURLOPT_CURLU, url_);
    method_ = method;
    if (method == "POST") {
      if (mime_) return {};  // the form is the body
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, 0L);
    } else if (method != "GET") {
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method_.c_str());
    }
    return {};
  }

  void setJson(std::string body) {
    body_ = std::move(body);
    if (method_ != "POST") curl_easy_setopt(curl_, CURLOPT_POST, 1L);  // send the body; the method stays custom
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body_.data());
    has_body_ = true;
    addHeader("Content-Type: application/json");
  }

  // One file part; curl writes the boundary and escapes the file name in the part's header.
  Result<void> setFile(std::string_view field, std::string_view file_name, std::string_view bytes) {
    mime_ = curl_mime_init(curl_);
    if (!mime_) return fail(wrap("build upload", Error("cannot create multipart form")));
    curl_mimepart* part = curl_mime_addpart(mime_);
    std::string field_s(field), name_s(file_name);
    CURLcode rc = part ? CURLE_OK : CURLE_OUT_OF_MEMORY;
    if (rc == CURLE_OK) rc = curl_mime_name(part, field_s.c_str());
    if (rc == CURLE_OK) rc = curl_mime_filename(part, name_s.c_str());
    if (rc == CURLE_OK) rc = curl_mime_type(part, "application/octet-stream");
    if (rc == CURLE_OK) rc = curl_mime_data(part, bytes.data(), bytes.size());
    if (rc != CURLE_OK) return fail(wrap("build upload", Error(curl_easy_strerror(rc))));
    curl_easy_setopt(curl_, CURLOPT_MIMEPOST, mime_);
    has_body_ = true;
    return {};
  }

  // Handed each piece of a body read whole (a successful reply's) as it comes.
  void setEach(const std::function<void(std::string_view)>* each) { each_ = each; }

  // A header of the caller's; false (and not sent) when its value could not go in one.
  bool setHeader(std::string_view name, std::string_view value) {
    if (!validHeaderValue(value)) return false;
    addHeader(std::string(name) + ": " + std::string(value));
    return true;
  }

  // The bearer header goes only with a non-empty token.
  void setToken(const std::string& token) {
    if (token.empty()) return;
    if (!validHeaderValue(token)) {
      bad_token_ = true;
      return;
    }
    addHeader("Authorization: Bearer " + token);
  }

  Outcome perform(const std::function<ReadRule(long status)>& rule) {
    Outcome out;
    if (bad_token_) {
      out.kind = Outcome::kTransport;
      out.cause = Error("invalid header field value for \"Authorization\"");
      return out;
    }
    // A POST without a body carries no form content type.
    if (method_ == "POST" && !has_body_) addHeader("Content-Type:");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    rule_ = &rule;
    CURLcode rc = curl_easy_perform(curl_);
    rule_ = nullptr;
    if (rc == CURLE_OK && progress_) {
      // Every byte has come: the length is known now, whatever the head said, and nothing is being
      // prepared any more.
      curl_off_t got = 0;
      if (curl_easy_getinfo(curl_, CURLINFO_SIZE_DOWNLOAD_T, &got) == CURLE_OK) progress_->note(got, got);
      progress_->note_preparing(false);
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &out.status);
    out.body = std::move(received_);
    out.headers = std::move(reply_headers_);
    if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && stopped_)) return out;
    if (rc == CURLE_WRITE_ERROR && over_limit_) {
      out.kind = Outcome::kReadFailed;
      out.cause = Error("reply larger than " + std::to_string(limit_.max) + " bytes");
      return out;
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK && progress_ && progress_->stopped()) {
      out.kind = headers_complete_ && out.status != 0 ? Outcome::kReadFailed : Outcome::kTransport;
      out.cause = ErrTransferStopped;
      return out;
    }
    if (sent_whole_ && !reply_begun_) {
      out.kind = Outcome::kTransport;
      const std::string why = rc == CURLE_ABORTED_BY_CALLBACK
                                  ? "no reply within " + std::to_string(reply_wait_.count()) + " s"
                                  : std::string(errbuf_[0] ? errbuf_ : curl_easy_strerror(rc));
      out.cause = wrap_detail(ErrNoReplyAfterSending, why);
      return out;
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      out.kind = headers_complete_ && out.status != 0 ? Outcome::kReadFailed : Outcome::kTransport;
      out.cause = Error(stalledText());
      return out;
    }
    // Without the service's own status no reply arrived (a proxy tunnel that failed after its
    // CONNECT was answered, say): the exchange itself failed.
    out.kind = headers_complete_ && out.status != 0 ? Outcome::kReadFailed : Outcome::kTransport;
    out.cause = Error(errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(rc)));
    return out;
  }

 private:
  void addHeader(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }

  // "stalled: no byte moved for 30 s", and how much of the reply had come when part of it had.
  std::string stalledText() const {
    std::string text = "stalled: no byte moved for " + std::to_string(stall_.count()) + " s";
    if (down_ == 0) return text;
    text += " with " + std::to_string(down_);
    if (down_total_ > 0) text += " of " + std::to_string(down_total_);
    return text + " bytes received";
  }

  static size_t onBody(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t len = size * n;
    if (!self->limit_known_) {
      long status = 0;
      curl_easy_getinfo(self->curl_, CURLINFO_RESPONSE_CODE, &status);
      self->limit_ = (*self->rule_)(status);
      self->limit_known_ = true;
    }
    size_t room = self->limit_.max - self->received_.size();
    if (len <= room) {
      self->received_.append(data, len);
      if (self->each_ && self->limit_.fail_over) (*self->each_)(std::string_view(data, len));
      return len;
    }
    self->received_.append(data, room);
    (self->limit_.fail_over ? self->over_limit_ : self->stopped_) = true;
    return 0;  // ends the transfer
  }

  // Bytes of the request that curl handed to the kernel and the service's end has not yet taken
  // (Linux counts those not acknowledged); 0 when the system cannot tell.
  curl_off_t queuedBytes() const {
#ifdef SIOCOUTQ
    int queued = 0;
    if (socket_ == CURL_SOCKET_BAD || ::ioctl(socket_, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return queued;
#else
    return 0;
#endif
  }

  // Called once the request's connection is made or taken from the cache, before the request goes.
  static int onConnected(void* self_ptr, char*, char*, int remote_port, int local_port) {
    auto* self = static_cast<Transfer*>(self_ptr);
    if (self->has_body_) self->socket_ = self->impl_.socketOf(local_port, remote_port);
    return CURL_PREREQFUNC_OK;
  }

  // Any byte that moves, either way, restarts the stall clock; the transfer ends after a stall, or
  // after a request sent whole waited reply_wait for the first byte of its reply.
  static int onProgress(void* self_ptr, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    auto* self = static_cast<Transfer*>(self_ptr);
    const auto now = std::chrono::steady_clock::now();
    // curl counts a request's bytes as it hands them to the kernel, whose send queue holds
    // megabytes of them on a slow link, long after curl has handed over the last: until the reply
    // begins, that queue draining is the request moving, and the request is sent whole only once
    // the queue is empty.
    const curl_off_t queued = self->has_body_ && !self->reply_begun_ ? self->queuedBytes() : 0;
    if (dlnow != self->down_ || ulnow != self->up_ || queued != self->queued_) {
      self->down_ = dlnow;
      self->up_ = ulnow;
      self->queued_ = queued;
      self->last_move_ = now;
    }
    // curl counts the reply's bytes as they come off the link, before any gzip is undone, and
    // its total is the Content-Length, in the same measure.
    self->down_total_ = dltotal;
    if (self->progress_) {
      self->progress_->note(dlnow, dltotal);
      self->progress_->note_sent(std::max<curl_off_t>(0, ulnow - queued), ultotal);
    }
    if (ultotal > 0 && ulnow == ultotal && queued == 0) self->sent_whole_ = true;
    if (self->progress_ && self->progress_->stopped()) return 1;
    const bool awaiting = self->sent_whole_ && !self->reply_begun_;
    return now - self->last_move_ > (awaiting ? self->reply_wait_ : self->stall_) ? 1 : 0;
  }

  // Keeps the headers of the final reply and notes when they are complete, so that a failure
  // afterwards counts as a failed read of a reply that did arrive.
  static size_t onHeader(char* data, size_t size, size_t n, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t len = size * n;
    self->reply_begun_ = true;
    self->last_move_ = std::chrono::steady_clock::now();
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
      if (self->progress_) self->progress_->note_preparing(false);
      self->reply_headers_.entries.clear();
      self->headers_complete_ = false;
      self->has_location_ = false;
      self->line_status_ = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
          self->line_status_ = self->line_status_ * 10 + (line[i] - '0');
      }
      return len;
    }
    std::string_view trimmed = text::trim_ascii_space(line);
    if (trimmed.empty()) {
      bool redirect = self->line_status_ >= 300 && self->line_status_ < 400 && self->has_location_;
      if (self->line_status_ >= 200 && !redirect) self->headers_complete_ = true;
      return len;
    }
    auto colon = trimmed.find(':');
    if (colon == std::string_view::npos) return len;
    std::string name(text::trim_ascii_space(trimmed.substr(0, colon)));
    std::string value(text::trim_ascii_space(trimmed.substr(colon + 1)));
    if (text::equal_fold(name, "Location")) self->has_location_ = true;
    if (self->progress_ && text::equal_fold(name, kBeingPrepared)) self->progress_->note_preparing(value == "true");
    self->reply_headers_.entries.emplace_back(std::move(name), std::move(value));
    return len;
  }

  Client::Impl& impl_;
  CURL* curl_ = nullptr;
  CURLU* url_ = nullptr;
  curl_mime* mime_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE];
  std::string method_;
  std::string body_;
  bool has_body_ = false;
  bool bad_token_ = false;

  const std::function<ReadRule(long)>* rule_ = nullptr;
  const std::function<void(std::string_view)>* each_ = nullptr;
  ReadRule limit_;
  bool limit_known_ = false;
  bool stopped_ = false;
  bool over_limit_ = false;
  std::string received_;
  Headers reply_headers_;
  bool headers_complete_ = false;
  bool has_location_ = false;
  long line_status_ = 0;

  std::chrono::seconds stall_{0}, reply_wait_{0};
  std::chrono::steady_clock::time_point last_move_;
  curl_off_t down_ = 0, down_total_ = 0, up_ = 0, queued_ = 0;
  curl_socket_t socket_ = CURL_SOCKET_BAD;  // the connection's, while a request with a body is sent
  TransferProgress* progress_ = nullptr;
  bool sent_whole_ = false;
  bool reply_begun_ = false;
};

bool success(long status) { return status >= 200 && status <= 299; }

// The server's error reply, read twice: once for the message, once for the code and its details,
// so that neither depends on the other.
struct ErrorMessage {
  std::string Text;
  KIVO_RECORD(ErrorMessage);
};
KIVO_RECORD_FIELDS(ErrorMessage, KIVO_FK(Text, "error"))

struct ErrorDetails {
  std::string Code;
  std::string CurrentState;
  std::int64_t CurrentVersion = 0;
  std::int64_t UpdatedBy = 0;
  std::string UpdatedByName;
  std::string UpdatedAt;
  std::vector<apicontract::DeletionChangeDTO> Changes;
  RawJSON Preview;
  KIVO_RECORD(ErrorDetails);
};
KIVO_RECORD_FIELDS(ErrorDetails, KIVO_FK(Code, "code"), KIVO_FK(CurrentState, "currentState"),
                   KIVO_FK(CurrentVersion, "currentVersion"), KIVO_FK(UpdatedBy, "updatedBy"),
                   KIVO_FK(UpdatedByName, "updatedByName"), KIVO_FK(UpdatedAt, "updatedAt"),
                   KIVO_FK(Changes, "changes"), KIVO_FK(Preview, "preview"))

struct ErrorMessageAndCode {
  std::string Text;
  std::string Code;
  KIVO_RECORD(ErrorMessageAndCode);
};
KIVO_RECORD_FIELDS(ErrorMessageAndCode, KIVO_FK(Text, "error"), KIVO_FK(Code, "code"))

// The "error" member cut to 200 bytes (never inside a character), or the fallback.
std::string messageOf(std::string_view body, std::string_view fallback) {
  ErrorMessage m;
  if (!from_json_into(body, m) || m.Text.empty()) return std::string(fallback);
  return std::string(text::cut_at_boundary(m.Text, kMessageLimit));
}

Error statusError(long status, std::string message) {
  StatusError e;
  e.StatusCode = static_cast<int>(status);
  e.Message = std::move(message);
  return makeStatusError(std::move(e));
}

// Retry-After as delay-seconds; 0 for none, or for an HTTP date (the service never sends one).
int retryAfterSeconds(std::string_view text) {
  int seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return ec == std::errc{} && end == text.data() + text.size() && seconds > 0 ? seconds : 0;
}

// The full reading of an error reply, with the service code and the conflict details.
Error decodeStatusError(const Outcome& o, std::string_view fallback) {
  StatusError e;
  e.StatusCode = static_cast<int>(o.status);
  if (o.kind == Outcome::kReadFailed) {
    e.Message = fallback;
    return makeStatusError(std::move(e));
  }
  e.Message = messageOf(o.body, fallback);
  e.RetryAfterSeconds = retryAfterSeconds(o.headers.Get("Retry-After"));
  ErrorDetails d;
  // Wire keys: the deletion changes are the service's own records.
  if (from_wire_json_into(o.body, d)) {
    e.Code = d.Code;
    if (d.Code == "po_version_conflict") {
      e.Conflict = ConflictInfo{d.Code, d.CurrentState, d.UpdatedByName, d.UpdatedAt, d.CurrentVersion, d.UpdatedBy};
    } else if (d.Code == "deletion_chain_changed") {
      e.Deletion = DeletionConflictInfo{std::move(d.Changes), std::move(d.Preview)};
    }
  }
  return makeStatusError(std::move(e));
}

// Message only, no code: the reading of the byte transfers' failures.
Error simpleStatusError(const Outcome& o, std::string_view fallback) {
  if (o.kind == Outcome::kReadFailed) return statusError(o.status, std::string(fallback));
  return statusError(o.status, messageOf(o.body, fallback));
}

constexpr std::string_view kSignedOut = "signed out; sign in again";
constexpr std::string_view kRequestFailed = "server request failed";

}  // namespace

std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : entries)
    if (text::equal_fold(k, name)) return v;
  return {};
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries)
    if (text::equal_fold(k, name)) out.push_back(v);
  return out;
}

WatchedTransfer::Scope::Scope(WatchedTransfer& owner)
    : owner_(owner), progress_(std::make_shared<TransferProgress>()) {
  std::lock_guard lock(owner_.mu_);
  owner_.current_ = progress_;
}

WatchedTransfer::Scope::~Scope() {
  std::lock_guard lock(owner_.mu_);
  if (owner_.current_ == progress_) owner_.current_.reset();
}

TransferProgress::Bytes WatchedTransfer::now() const {
  std::shared_ptr<const TransferProgress> current;
  {
    std::lock_guard lock(mu_);
    current = current_;
  }
  return current ? current->now() : TransferProgress::Bytes{};
}

Client::Client(std::string base_url, TokenGetter token, ClientOptions options)
    : base_url_(std::move(base_url)), token_(std::move(token)), options_(options) {
  GlobalInit();
  impl_ = std::make_unique<Impl>();
}

Client::~Client() = default;

std::shared_ptr<const Client> New(std::string base_url, Client::TokenGetter token, ClientOptions options) {
  return std::make_shared<const Client>(std::move(base_url), std::move(token), options);
}

Result<void> Client::Do(std::string_view method, std::string_view path, JsonBody body, JsonOut out) const {
  std::string encoded;
  if (body.codec) encoded = encode_json(*body.codec, body.value, body.style);
  Transfer t(*impl_, options_, {}, out.progress);
  TRY(t.build(method, base_url_ + std::string(path)));
  if (body.codec) t.setJson(std::move(encoded));
  t.setToken(token_ ? token_() : std::string());
  Outcome o = t.perform([&](long status) {
    if (status == 204) return kSkipBody;
    if (success(status)) return out.wanted() ? wholeBody(options_.json_read_limit) : kSkipBody;
    return kErrorBody;
  });
  if (o.kind == Outcome::kTransport) return fail(makeTransportError(*o.cause));
  if (o.status == 401) return fail(decodeStatusError(o, kSignedOut));
  if (o.status == 204) return {};
  if (!success(o.status)) return fail(decodeStatusError(o, kRequestFailed));
  if (!out.wanted()) return {};
  if (o.kind == Outcome::kReadFailed) return fail(wrap("read server response", *o.cause));
  if (out.text) {
    *out.text = std::move(o.body);
    return {};
  }
  TRY_WRAP("read server response", decode_json_into(o.body, *out.codec, out.value, out.style));
  return {};
}

Result<void> Client::Get(std::string_view path, JsonOut out) const { return Do("GET", path, {}, out); }
Result<void> Client::Post(std::string_view path, JsonBody body, JsonOut out) const { return Do("POST", path, body, out); }
Result<void> Client::Put(std::string_view path, JsonBody body, JsonOut out) const { return Do("PUT", path, body, out); }
Result<void> Client::Patch(std::string_view path, JsonBody body, JsonOut out) const {
  return Do("PATCH", path, body, out);
}
Result<void> Client::Delete(std::string_view path, JsonOut out) const { return Do("DELETE", path, {}, out); }
Result<void> Client::DeleteWithBody(std::string_view path, JsonBody body, JsonOut out) const {
  return Do("DELETE", path, body, out);
}

std::size_t Client::OpenConnections() const {
  std::lock_guard lock(impl_->sockets_mu);
  return impl_->sockets.size();
}

Result<Revalidation> Client::GetTextIfChanged(std::string_view path, std::string_view validator, std::string& text,
                                              TransferProgress* progress,
                                              const std::function<void(std::string_view)>* each) const {
  Transfer t(*impl_, options_, {}, progress);
  t.setEach(each);
  TRY(t.build("GET", base_url_ + std::string(path)));
  // A validator that cannot go in a header names nothing: the reply is read whole.
  const bool named = !validator.empty() && t.setHeader("If-None-Match", validator);
  t.setToken(token_ ? token_() : std::string());
  Outcome o = t.perform([&](long status) {
    if (status == 304) return kSkipBody;
    if (success(status)) return wholeBody(options_.json_read_limit);
    return kErrorBody;
  });
  if (o.kind == Outcome::kTransport) return fail(makeTransportError(*o.cause));
  if (o.status == 401) return fail(decodeStatusError(o, kSignedOut));
  // A 304 says the reply named is still the service's; without one named it says nothing usable.
  if (o.status == 304 && named) return Revalidation{true, std::string(validator)};
  if (!success(o.status)) return fail(decodeStatusError(o, kRequestFailed));
  if (o.kind == Outcome::kReadFailed) return fail(wrap("read server response", *o.cause));
  text = std::move(o.body);
  return Revalidation{false, o.headers.Get("ETag")};
}

Result<std::string> Client::GetBody(std::string_view path) const {
  Transfer t(*impl_, options_);
  TRY(t.build("GET", base_url_ + std::string(path)));
  t.setToken(token_ ? token_() : std::string());
  // A text reply over the limit is refused rather than shown cut; an error reply is only read for
  // its message, so cutting it is harmless.
  Outcome o = t.perform([](long status) {
    return status == 200 ? wholeBody(kTextReadLimit) : ReadRule{kTextReadLimit, false};
  });
  if (o.kind == Outcome::kTransport) return fail(makeTransportError(*o.cause));
  if (o.kind == Outcome::kReadFailed) return fail(wrap("read server response", *o.cause));
  if (o.status == 401) {
    StatusError e;
    e.StatusCode = 401;
    e.Message = messageOf(o.body, kSignedOut);
    ErrorMessageAndCode mc;
    if (from_json_into(o.body, mc)) e.Code = mc.Code;
    return fail(makeStatusError(std::move(e)));
  }
  if (o.status == 200) return std::move(o.body);
  return fail(statusError(o.status, messageOf(o.body, kRequestFailed)));
}

Result<void> Client::Upload(std::string_view path, std::string_view field_name, std::string_view file_name, JsonOut out,
                            std::string_view file_bytes, std::chrono::seconds reply_wait) const {
  Transfer t(*impl_, options_, reply_wait, out.progress);
  TRY(t.setFile(field_name, file_name, file_bytes));
  TRY(t.build("POST", base_url_ + std::string(path)));
  t.setToken(token_ ? token_() : std::string());
  Outcome o = t.perform([&](long status) {
    if (status == 401) return kSkipBody;
    if (success(status)) return out.wanted() ? wholeBody(options_.json_read_limit) : kSkipBody;
    return kErrorBody;
  });
  if (o.kind == Outcome::kTransport) return fail(makeTransportError(*o.cause));
  if (o.status == 401) return fail(statusError(401, std::string(kSignedOut)));
  if (!success(o.status)) return fail(simpleStatusError(o, kRequestFailed));
  if (!out.wanted()) return {};
  if (o.kind == Outcome::kReadFailed) return fail(wrap("decode server response", *o.cause));
  if (out.text) {
    *out.text = std::move(o.body);
    return {};
  }
  TRY_WRAP("decode server response", decode_json_into(o.body, *out.codec, out.value, out.style));
  return {};
}

Result<BytesReply> Client::GetBytes(std::string_view path, TransferProgress* progress) const {
  Transfer t(*impl_, options_, {}, progress);
  TRY(t.build("GET", base_url_ + std::string(path)));
  t.setToken(token_ ? token_() : std::string());
  // A download over the limit is refused: a cut backup would look like a good one.
  Outcome o = t.perform([](long status) {
    if (status == 401) return kSkipBody;
    if (status == 200) return wholeBody(kDownloadLimit);
    return kErrorBody;
  });
  if (o.kind == Outcome::kTransport) return fail(makeTransportError(*o.cause));
  if (o.status == 401) return fail(statusError(401, std::string(kSignedOut)));
  if (o.status != 200) return fail(simpleStatusError(o, kRequestFailed));
  if (o.kind == Outcome::kReadFailed) return fail(wrap("read download", *o.cause));
  return BytesReply{std::move(o.body), std::move(o.headers)};
}

Result<DownloadedFile> Client::Download(std::string_view path, std::string_view fallback_name,
                                        TransferProgress* progress) const {
  BytesReply reply = TRY(GetBytes(path, progress));
  std::string name = FileNameFromDisposition(reply.headers.Get("Content-Disposition"), fallback_name);
  return DownloadedFile{std::move(name), std::move(reply.bytes)};
}

}  // namespace kivo::apiclient
