// Work spread over a few threads kept for the whole process.
#pragma once

#include <cstddef>
#include <functional>

namespace kivo {

// Runs work(i) for every i below n, several at a time on up to eight threads (the calling thread
// among them); returns when all are done. For independent pieces of one task: a render's pages,
// the streams of a document.
void each_on_threads(std::size_t n, const std::function<void(std::size_t)>& work);

}  // namespace kivo
