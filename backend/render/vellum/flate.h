// zlib streams as PDF's /FlateDecode filter writes and reads them.
#pragma once

#include <string>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::vellum {

// zlib data at the default level.
Result<std::string> flateEncode(std::string_view data);
// Runs work(i) for every i below n, several at a time on up to eight threads (the calling thread
// among them); returns when all are done. Used for the independent per-page work of a render.
void eachOnThreads(std::size_t n, const std::function<void(std::size_t)>& work);
// flateEncode of each input, several at a time on their own threads (a document's page streams
// are independent); results[i] belongs to inputs[i], so the output does not depend on the timing.
std::vector<Result<std::string>> flateEncodeAll(std::span<const std::string_view> inputs);
// Inflates one zlib stream; bytes after its end are ignored.
Result<std::string> flateDecode(std::string_view data);

}  // namespace kivo::vellum
