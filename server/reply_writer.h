// What a streamed reply's producer writes into, apart from the transport that sends it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::server {

// Where a streamed reply's producer writes, as a handler writes through Go's buffered
// ResponseWriter: write gathers bytes, which the transport takes (compressing them where the reply
// is compressed) each time its buffer fills; flush hands on what was written and sends it, so the
// client can use it while the rest is being made. Once a write or flush fails (the client left,
// the temporary folder refused) every later one does too, and the transport knows why.
class ReplyWriter {
 public:
  virtual ~ReplyWriter() = default;
  bool write(std::string_view bytes) {
    buffer_.append(bytes);
    return buffer_.size() < kBufferBytes ? ok_ : take(false);
  }
  bool flush() { return take(true); }

 protected:
  // The transport's side: the bytes written since the last call, and whether to send them now.
  virtual bool drain(std::string_view bytes, bool flush) = 0;

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  bool take(bool flush) {
    if (ok_ && (flush || !buffer_.empty())) ok_ = drain(buffer_, flush);
    buffer_.clear();
    return ok_;
  }
  std::string buffer_;
  bool ok_ = true;
};

}  // namespace kivo::server
