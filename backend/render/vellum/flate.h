// zlib streams as PDF's /FlateDecode filter writes and reads them: written by libdeflate, read by
// zlib.
#pragma once

#include <string>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/threads.h"

namespace kivo::vellum {

// Compression levels of libdeflate (1 to 12), which writes the same zlib format as zlib at about
// twice zlib's speed for the same size. Page content streams are most of a long quotation's
// bytes and of its render time: at level 6 they are as small as zlib's best makes them. Bytes
// compressed once and reused (font subsets, images) take level 9; beyond it each level costs four
// times as much for under one per cent.
inline constexpr int defaultLevel = 6;
inline constexpr int contentLevel = 6;
inline constexpr int bestLevel = 9;

// zlib data at the level (the default unless given).
Result<std::string> flateEncode(std::string_view data, int level = defaultLevel);
// flateEncode of each input, several at a time on their own threads (a document's page streams
// are independent); results[i] belongs to inputs[i], so the output does not depend on the timing.
std::vector<Result<std::string>> flateEncodeAll(std::span<const std::string_view> inputs, int level = defaultLevel);
// Inflates one zlib stream; bytes after its end are ignored. Output beyond limit bytes is an
// error: a few kilobytes can inflate to gigabytes, and every caller knows what it can use.
Result<std::string> flateDecode(std::string_view data, std::size_t limit);

}  // namespace kivo::vellum
