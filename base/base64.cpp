/*
 * Turns bytes into base64 text and back, for both alphabets. append does all the encoding, and
 * encode is append onto an empty string; whole groups of three bytes go through a table of
 * character pairs. decode collects six bits per character and refuses text that append would not
 * have written with the same alphabet and padding.
 */
#include "base/base64.h"

#include <array>
#include <cstring>

namespace kivo::base64 {
namespace {
const char* chars(Alphabet a) {
  return a == Alphabet::Standard ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                 : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
}
std::array<char, 2 * 4096> make_pairs(Alphabet a) {
  const char* table = chars(a);
  std::array<char, 2 * 4096> pairs{};
  // Entry v holds the two characters of a 12-bit number, upper six bits first: 0x666 gives 25 and
  // 38, 'Z' and 'm'.
  for (std::size_t v = 0; v < 4096; ++v) {
    pairs[2 * v] = table[v >> 6];
    pairs[2 * v + 1] = table[v & 63];
  }
  return pairs;
}

const std::array<char, 2 * 4096>& pairs_of(Alphabet a) {
  // The first call builds both tables; later calls share them.
  static const std::array<char, 2 * 4096> standard = make_pairs(Alphabet::Standard);
  static const std::array<char, 2 * 4096> url = make_pairs(Alphabet::Url);
  return a == Alphabet::Standard ? standard : url;
}
}  // namespace

void append(std::string& out, std::string_view bytes, Alphabet alphabet, bool pad) {
  const char* table = chars(alphabet);
  const std::size_t whole = bytes.size() / 3 * 3;
  const std::size_t rest = bytes.size() - whole;
  // One byte left over needs two characters and two need three; padding fills either up to four.
  const std::size_t start = out.size();
  // Written in place: pictures of half a megabyte go through here on every account reply.
  out.resize(start + whole / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1));
  // Taken after the resize, which may move the buffer; for the same reason bytes must not view out
  // itself.
  char* o = out.data() + start;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  // Two characters per look-up: every 12 bits of input to their pair.
  const std::array<char, 2 * 4096>& pairs = pairs_of(alphabet);
  for (std::size_t i = 0; i < whole; i += 3, o += 4) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    std::memcpy(o, &pairs[2 * (v >> 12)], 2);
    std::memcpy(o + 2, &pairs[2 * (v & 0xFFF)], 2);
  }
  if (rest == 0) return;
  // The missing low bytes count as zero: "f" is 0x66, so v = 0x660000 gives 25 and 32, "Zg".
  const std::uint32_t v = at(whole) << 16 | (rest == 2 ? at(whole + 1) << 8 : 0);
  o[0] = table[v >> 18 & 63];
  o[1] = table[v >> 12 & 63];
  if (rest == 2) o[2] = table[v >> 6 & 63];
  if (pad) {
    if (rest == 1) o[2] = '=';
    o[3] = '=';
  }
}

std::string encode(std::string_view bytes, Alphabet alphabet, bool pad) {
  std::string out;
  append(out, bytes, alphabet, pad);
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
    // At most 12 bits are pending here; bits already written stay in acc above them, and the mask
    // drops those.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // "Zh==" ends in the four bits 0001; accepting it would give "f" a second spelling beside
  // "Zg==".
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("illegal base64 data: non-zero trailing bits");
  if (pad && (text.size() - data_len) != (data_len % 4 == 0 ? 0 : 4 - data_len % 4))
    return fail("illegal base64 data: wrong padding");
  return out;
}

}  // namespace kivo::base64
