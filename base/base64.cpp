#include "base/base64.h"

namespace kivo::base64 {
namespace {
const char* chars(Alphabet a) {
  return a == Alphabet::Standard ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                 : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}
}  // namespace

std::string encode(std::string_view bytes, Alphabet alphabet, bool pad) {
  const char* table = chars(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    out += table[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    std::uint32_t v = at(i) << 16 | at(i + 1) << 8;
    out += table[v >> 18 & 63];
    out += table[v >> 12 & 63];
    out += table[v >> 6 & 63];
    if (pad) out += '=';
  }
  return out;
}

Result<std::string> decode(std::string_view text, Alphabet alphabet, bool pad) {
  int values[256];
  for (int& v : values) v = -1;
  const char* table = chars(alphabet);
  for (int k = 0; k < 64; ++k) values[static_cast<unsigned char>(table[k])] = k;

  std::size_t data_len = text.size();
  if (pad) {
    if (text.size() % 4 != 0) return fail("illegal base64 data: length is not a multiple of 4");
    while (data_len > 0 && text.size() - data_len < 2 && text[data_len - 1] == '=') --data_len;
  }
  if (data_len % 4 == 1) return fail("illegal base64 data: truncated input");
  std::string out;
  out.reserve(data_len * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    int v = values[static_cast<unsigned char>(text[i])];
    if (v < 0) return fail("illegal base64 data at input byte " + std::to_string(i));
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("illegal base64 data: non-zero trailing bits");
  if (pad && (text.size() - data_len) != (data_len % 4 == 0 ? 0 : 4 - data_len % 4))
    return fail("illegal base64 data: wrong padding");
  return out;
}

}  // namespace kivo::base64
