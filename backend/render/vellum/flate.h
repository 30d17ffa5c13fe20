// zlib streams as PDF's /FlateDecode filter writes and reads them.
#pragma once

#include <string>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::vellum {

// zlib's own default, and the level of page content streams: those are most of a long
// quotation's bytes and of its render time, and level 4 compresses them at two thirds of the
// default's cost for a few per cent more bytes. Fonts and images keep the default.
inline constexpr int defaultLevel = -1;
inline constexpr int contentLevel = 4;

// zlib data at the level (the default unless given).
Result<std::string> flateEncode(std::string_view data, int level = defaultLevel);
// Runs work(i) for every i below n, several at a time on up to eight threads (the calling thread
// among them); returns when all are done. Used for the independent per-page work of a render.
void eachOnThreads(std::size_t n, const std::function<void(std::size_t)>& work);
// flateEncode of each input, several at a time on their own threads (a document's page streams
// are independent); results[i] belongs to inputs[i], so the output does not depend on the timing.
std::vector<Result<std::string>> flateEncodeAll(std::span<const std::string_view> inputs, int level = defaultLevel);
// Inflates one zlib stream; bytes after its end are ignored.
Result<std::string> flateDecode(std::string_view data);

}  // namespace kivo::vellum
