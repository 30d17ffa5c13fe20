// zlib streams as PDF's /FlateDecode filter writes and reads them.
#pragma once

#include <string>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::vellum {

// zlib's own default, and the settings of page content streams: those are most of a long
// quotation's bytes and of its render time; level 6 with zlib's "filtered" strategy (which suits
// text made of numbers) makes them about a tenth smaller than level 4 did, at little more cost.
// Fonts and images keep the default strategy.
inline constexpr int defaultLevel = -1;
inline constexpr int contentLevel = 6;
// Bytes compressed once and reused (font subsets, images) are worth zlib's strongest level.
inline constexpr int bestLevel = 9;

// zlib data at the level (the default unless given); content streams take contentStream.
enum class flateKind { binary, contentStream };
Result<std::string> flateEncode(std::string_view data, int level = defaultLevel, flateKind kind = flateKind::binary);
// Runs work(i) for every i below n, several at a time on up to eight threads (the calling thread
// among them); returns when all are done. Used for the independent per-page work of a render.
void eachOnThreads(std::size_t n, const std::function<void(std::size_t)>& work);
// flateEncode of each input, several at a time on their own threads (a document's page streams
// are independent); results[i] belongs to inputs[i], so the output does not depend on the timing.
std::vector<Result<std::string>> flateEncodeAll(std::span<const std::string_view> inputs, int level = defaultLevel,
                                                flateKind kind = flateKind::binary);
// Inflates one zlib stream; bytes after its end are ignored. Output beyond limit bytes is an
// error: a few kilobytes can inflate to gigabytes, and every caller knows what it can use.
Result<std::string> flateDecode(std::string_view data, std::size_t limit);

}  // namespace kivo::vellum
