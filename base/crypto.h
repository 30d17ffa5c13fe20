#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::crypto {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string hex(std::string_view bytes);
// n bytes from the operating system's cryptographic random source.
Result<std::string> random_bytes(std::size_t n);

}  // namespace kivo::crypto
