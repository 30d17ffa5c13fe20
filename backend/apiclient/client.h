// The one way the host reaches the quotation server: JSON under "/v1/" with a bearer session token.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/apiclient/errors.h"
#include "base/error.h"
#include "base/record.h"

namespace kivo::apiclient {

// Prepares the HTTP library for the whole process. The process entry calls it before any other
// thread starts; later calls do nothing.
void GlobalInit();

// How much of a transfer has moved while it moves, for a caller that shows a long one. The reply:
// its bytes as they cross the link (compressed, when the reply is) and the length its head announced
// in the same measure (0 until the head came, or when it announced none, as a reply sent in chunks
// does). The request's body: the bytes that have left this host's send queue for the service, not
// those merely handed to the kernel, which on a slow link holds megabytes that have yet to cross,
// and its whole length (0 for a request without one). The transfer writes it; any thread may read it.
// Any thread may also stop the transfer it watches: a reply nobody will use (a list read before the
// person's own change to it) would otherwise take the link's bytes to its end; the transfer ends
// within a moment with ErrTransferStopped.
class TransferProgress {
 public:
  struct Bytes {
    std::int64_t received = 0;
    std::int64_t total = 0;
    std::int64_t sent = 0;
    std::int64_t send_total = 0;
    // The reply's head said its body was still being made when it went: nobody knew its length.
    bool preparing = false;
  };
  Bytes now() const {
    return {received_.load(std::memory_order_relaxed), total_.load(std::memory_order_relaxed),
            sent_.load(std::memory_order_relaxed), send_total_.load(std::memory_order_relaxed),
            preparing_.load(std::memory_order_relaxed)};
  }
  void note_preparing(bool preparing) { preparing_.store(preparing, std::memory_order_relaxed); }
  void note(std::int64_t received, std::int64_t total) {
    received_.store(received, std::memory_order_relaxed);
    total_.store(total, std::memory_order_relaxed);
  }
  void note_sent(std::int64_t sent, std::int64_t send_total) {
    sent_.store(sent, std::memory_order_relaxed);
    send_total_.store(send_total, std::memory_order_relaxed);
  }
  void stop() { stopped_.store(true, std::memory_order_relaxed); }
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<bool> preparing_{false};
  std::atomic<std::int64_t> received_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<std::int64_t> sent_{0};
  std::atomic<std::int64_t> send_total_{0};
};
// A caller that watches only a reply's side.
using ReplyProgress = TransferProgress;

// The newest transfer of one kind of call still under way, for a reader on another thread to ask
// how far it has come: the page asks while its own call is pending, each call running on a thread
// of its own. Zeros when none is under way.
class WatchedTransfer {
 public:
  // Watches a new transfer for as long as it lives; a newer one takes over from it, and when it
  // ends, one that took over stays watched.
  class Scope {
   public:
    explicit Scope(WatchedTransfer& owner);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    TransferProgress* progress() const { return progress_.get(); }

   private:
    WatchedTransfer& owner_;
    std::shared_ptr<TransferProgress> progress_;
  };

  Scope start() { return Scope(*this); }
  TransferProgress::Bytes now() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const TransferProgress> current_;
};

// A JSON request body: absent when codec is null.
struct JsonBody {
  const Codec* codec = nullptr;
  const void* value = nullptr;
  KeyStyle style = KeyStyle::wire;
};
// Where a JSON reply goes: decoded into value by codec, or kept as its text for a caller that reads
// it itself (a list handed on to the page in one pass); not read when both are null.
struct JsonOut {
  const Codec* codec = nullptr;
  void* value = nullptr;
  KeyStyle style = KeyStyle::wire;
  std::string* text = nullptr;
  // Told how much of the request has gone and of the reply has come, as they move; none when null.
  TransferProgress* progress = nullptr;
  bool wanted() const { return codec != nullptr || text != nullptr; }
};
template <class T>
JsonBody body(const T& value, KeyStyle style = KeyStyle::wire) {
  return {&codec_of<T>(), &value, style};
}
template <class T>
JsonOut into(T& value, KeyStyle style = KeyStyle::wire) {
  return {&codec_of<T>(), &value, style};
}
// The reply's JSON text as it came (decompressed), unread; progress, when given, follows its arrival.
inline JsonOut into_text(std::string& text, TransferProgress* progress = nullptr) {
  return {nullptr, nullptr, KeyStyle::wire, &text, progress};
}

// Reply headers in arrival order; names compare without regard to case.
struct Headers {
  std::vector<std::pair<std::string, std::string>> entries;
  // The first value of name, or the empty text.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
};

struct BytesReply {
  std::string bytes;
  Headers headers;
};

// What a read that named the reply kept learned: that reply is still the service's (unchanged: a
// 304, which carries no body), or a new one came, with its validator (empty when it had none).
struct Revalidation {
  bool unchanged = false;
  std::string validator;
};

struct DownloadedFile {
  std::string name;
  std::string bytes;
};

// Limits on what a reply may hold in memory.
inline constexpr std::size_t kErrorReadLimit = 4096;
inline constexpr std::size_t kTextReadLimit = 1 << 20;
// Far above any real record reply (the largest are archive pages and purchase orders with their
// documents' metadata); past it a broken or hostile service cannot make the host hold gigabytes.
inline constexpr std::size_t kJsonReadLimit = std::size_t{64} << 20;

struct ClientOptions {
  // Connecting to the service (name lookup and TLS handshake included).
  std::chrono::milliseconds connect_timeout{30000};
  // Every call ends when no byte moves either way for this long, the wait for its reply to begin
  // included; never for its length, so a long list or a 512 MiB backup arrives over a slow link.
  // A request's bytes waiting in this host's send queue move as that queue drains toward the
  // service. An upload's wait for its reply, once every byte has left that queue, may be given a
  // bound of its own.
  std::chrono::seconds stall_timeout{30};
  // The largest successful JSON reply read; a longer one fails.
  std::size_t json_read_limit = kJsonReadLimit;
};

inline constexpr std::size_t kDownloadLimit = std::size_t{512} << 20;
inline constexpr std::size_t kMessageLimit = 200;

class Client {
 public:
  using TokenGetter = std::function<std::string()>;
  Client(std::string base_url, TokenGetter token, ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& BaseURL() const { return base_url_; }

  // The general JSON request; body and out may each be absent. Path is complete ("/v1/...", query
  // already encoded) and is appended to the base URL as it stands.
  Result<void> Do(std::string_view method, std::string_view path, JsonBody body = {}, JsonOut out = {}) const;
  Result<void> Get(std::string_view path, JsonOut out = {}) const;
  Result<void> Post(std::string_view path, JsonBody body = {}, JsonOut out = {}) const;
  Result<void> Put(std::string_view path, JsonBody body = {}, JsonOut out = {}) const;
  Result<void> Patch(std::string_view path, JsonBody body = {}, JsonOut out = {}) const;
  Result<void> Delete(std::string_view path, JsonOut out = {}) const;
  Result<void> DeleteWithBody(std::string_view path, JsonBody body, JsonOut out = {}) const;

  // A GET of JSON text, as Get with into_text, that names the validator of the reply the caller
  // keeps (If-None-Match; nothing is named when it is empty): on a 304 text is left as it was.
  // each, when given, is handed a successful reply's text as it comes, piece by piece (decompressed),
  // for a caller that shows a long reply's first part while the rest crosses the link.
  Result<Revalidation> GetTextIfChanged(std::string_view path, std::string_view validator, std::string& text,
                                        TransferProgress* progress = nullptr,
                                        const std::function<void(std::string_view)>* each = nullptr) const;
  // A GET whose reply is text (HTML previews).
  Result<std::string> GetBody(std::string_view path) const;
  // A multipart POST carrying one file under field_name. Once the file has left this host whole,
  // the reply may take reply_wait to begin, for a service that works on the file before it answers
  // (zero: the stall time-out). Without a reply the error carries ErrNoReplyAfterSending. out's
  // progress, when given, follows the file out as well as the reply in.
  Result<void> Upload(std::string_view path, std::string_view field_name, std::string_view file_name, JsonOut out,
                      std::string_view file_bytes, std::chrono::seconds reply_wait = {}) const;
  // A GET whose reply is raw bytes, with every reply header; progress, when given, follows its arrival.
  Result<BytesReply> GetBytes(std::string_view path, TransferProgress* progress = nullptr) const;
  // GetBytes plus the file name to offer when saving.
  Result<DownloadedFile> Download(std::string_view path, std::string_view fallback_name,
                                  TransferProgress* progress = nullptr) const;

  // Connections to the service this client holds open now, busy or kept for the next call: a
  // transfer stopped or cut lets go of its own at once.
  std::size_t OpenConnections() const;

  struct Impl;

 private:
  std::string base_url_;
  TokenGetter token_;
  ClientOptions options_;
  std::unique_ptr<Impl> impl_;
};

std::shared_ptr<const Client> New(std::string base_url, Client::TokenGetter token, ClientOptions options = {});

// The file name named by a Content-Disposition header: its "filename" parameter (the extended,
// charset-tagged form included) reduced to its last path element; the fallback otherwise.
std::string FileNameFromDisposition(std::string_view header, std::string_view fallback);

}  // namespace kivo::apiclient
