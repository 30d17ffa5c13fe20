// JSON in and out of handlers through the record codec.
#pragma once

#include <string>
#include <string_view>

#include "base/record.h"
#include "server/errors.h"
#include "server/http.h"

namespace kivo::server {

// Decodes the body into a fresh T; a malformed body or a wrong type is a 400 with the codec's text.
// Keys are the wire's camelCase ones unless the caller says otherwise (see KeyStyle).
Result<void> decode_body_into(const Request& req, const Codec& codec, void* value, KeyStyle style = KeyStyle::wire);
template <class T>
Result<T> decode_body(const Request& req, KeyStyle style = KeyStyle::wire) {
  T value{};
  TRY(decode_body_into(req, codec_of<T>(), &value, style));
  return value;
}

template <class T>
Response json_reply(const T& value, int status = 200, KeyStyle style = KeyStyle::wire) {
  return Response::json(encode_json(codec_of<T>(), &value, style), status);
}

// The Content-Disposition of every file the service sends (RFC 6266): disposition ("attachment" or
// "inline"), then a plain ASCII name with quotes, backslashes and controls replaced for old readers,
// and the exact UTF-8 name percent-encoded in filename*. Nothing in name can end the quoted value
// or add a parameter.
std::string content_disposition(std::string_view disposition, std::string_view name);

// A refusal of the handler's own: 400 with exactly this text.
Error bad_request(std::string text);
// A failure of the service's own (a file, a tool): 500 with the fixed text; this text is logged.
Error server_fault(std::string text);

}  // namespace kivo::server
