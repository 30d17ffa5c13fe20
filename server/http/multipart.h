// A strict, incremental reader of multipart/form-data bodies: bytes are fed as they arrive and each
// part's content is handed on in pieces, so an upload never has to sit whole in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::server::http {

struct PartHead {
  std::string name;      // the form field
  std::string filename;  // empty for plain fields
  std::string content_type;
};

// The boundary of a "multipart/form-data; boundary=..." content type, or nothing when the type is
// another or the boundary is missing or malformed.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartReader {
 public:
  // on_part starts a part, on_data receives its content; either returning false stops the reading.
  MultipartReader(std::string boundary, std::function<bool(const PartHead&)> on_part,
                  std::function<bool(std::string_view)> on_data);

  // False once the body is malformed or a callback refused; nothing more is read after that.
  bool feed(std::string_view bytes);
  // True when the closing boundary was seen and nothing failed.
  bool finished() const { return state_ == State::kDone; }

 private:
  enum class State { kPreamble, kAfterDelimiter, kHeaders, kContent, kDone, kFailed };
  bool step();
  bool fail();
  bool start_part(std::string_view head_block);

  std::string delimiter_;  // "\r\n--" + boundary
  std::function<bool(const PartHead&)> on_part_;
  std::function<bool(std::string_view)> on_data_;
  State state_ = State::kPreamble;
  std::string pending_;
};

}  // namespace kivo::server::http
