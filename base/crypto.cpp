/*
 * Wraps OpenSSL's SHA-256 and random generator for string views and strings, with lower-case hex
 * output; sha256_hex is hex over the raw digest.
 */
#include "base/crypto.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

namespace kivo::crypto {

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char keeps c >> 4 within 0 to 15 for bytes from 0x80 up.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  auto d = sha256(bytes);
  return hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

Result<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // n is narrowed to int for RAND_bytes, so it must fit one; zero skips the call.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return fail("read random bytes: the random source failed");
  return out;
}

}  // namespace kivo::crypto
