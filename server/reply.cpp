#include "server/reply.h"

namespace kivo::server {

Result<void> decode_body_into(const Request& req, const Codec& codec, void* value) {
  auto r = decode_json_into(req.body, codec, value);
  if (!r) return fail(wrap_text(r.error().text(), ErrInvalidBody));
  return {};
}

Error bad_request(std::string text) { return wrap_text(std::move(text), ErrBadRequest); }

Error server_fault(std::string text) { return wrap_text(std::move(text), ErrServerFault); }

}  // namespace kivo::server
