// How the window hands a call's answer to the page and keeps none of it afterwards. An answer can be
// a whole list (24 MB at a hundred thousand quotations) and the page asks for it each time the list
// is opened, so whatever the window process kept of each would add up to hundreds of megabytes.
#pragma once

#include <jsc/jsc.h>

#include <cstddef>
#include <functional>
#include <string>

namespace kivo::shell {

// From this length on an answer's string is made in a JavaScript context of its own. Below it the
// message context's own collections keep up; a context of its own costs about half a millisecond,
// under a tenth of what handing over a string this long takes already.
inline constexpr std::size_t kLongAnswer = std::size_t{1} << 20;

// The window answers each call on a thread of its own. glibc raises its mmap threshold to the size
// of each large block freed (up to 32 MiB), so after the first long answer the blocks of the next
// ones are carved from the arenas of the threads that make them, and an arena keeps what is freed in
// it below twice that threshold: each arena that once made a long answer went on holding about two
// of them (50 MB at a hundred thousand quotations). With the threshold pinned, every large block is
// a mapping of its own, returned to the system when freed. Called once, before the first call's
// thread starts.
void return_freed_blocks_at_once();

// Gives the page's value for answer (a string) to give, which hands it over (the script message's
// reply serialises it then and there) and must not keep it. The message's context is shared by
// every message and lives on while the page keeps calling; a string made in it stays in its heap
// until that heap is next collected, which long strings alone bring about only every few of them.
// So a long answer is made in a context of its own, whose heap, string and all, ends when give
// returns.
void hand_to_page(JSCContext* message_context, const std::string& answer, const std::function<void(JSCValue*)>& give);

}  // namespace kivo::shell
