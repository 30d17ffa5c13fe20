#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::base64 {

enum class Alphabet { Standard, Url };

std::string encode(std::string_view bytes, Alphabet alphabet = Alphabet::Standard, bool pad = true);
// The same text added to the end of out.
void append(std::string& out, std::string_view bytes, Alphabet alphabet = Alphabet::Standard, bool pad = true);
// Strict: the exact alphabet, padding exactly as asked, no white space, no stray bits after the last byte.
Result<std::string> decode(std::string_view text, Alphabet alphabet = Alphabet::Standard, bool pad = true);

}  // namespace kivo::base64
