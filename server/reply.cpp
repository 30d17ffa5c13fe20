/*
 * Decodes request bodies, makes errors of a set kind and builds the file name header; each
 * function works on its arguments alone, so there is no shared state or call order.
 */
#include "server/reply.h"

namespace kivo::server {

Result<void> decode_body_into(const Request& req, const Codec& codec, void* value, KeyStyle style) {
  auto r = decode_json_into(req.body, codec, value, style);
  if (!r) return fail(wrap_text(r.error().text(), ErrInvalidBody));
  return {};
}

Error bad_request(std::string text) { return wrap_text(std::move(text), ErrBadRequest); }

Error server_fault(std::string text) { return wrap_text(std::move(text), ErrServerFault); }

// Works byte by byte, so a two-byte letter such as é (C3 A9) becomes two underscores in the plain
// name but %C3%A9 in the encoded one.
std::string content_disposition(std::string_view disposition, std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string plain, encoded;
  for (unsigned char c : name) {
    plain += (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') ? '_' : static_cast<char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return std::string(disposition) + "; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

}  // namespace kivo::server
