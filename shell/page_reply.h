// How the window hands a call's answer to the page and keeps nothing of it past the JavaScript heap's
// next collection. An answer can be a whole list (24 MB at a hundred thousand quotations) and the
// page asks for it each time the list is opened, so whatever the window process kept of each would
// add up to hundreds of megabytes.
#pragma once

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <string>

namespace kivo::shell {

// From this length on an answer's string is made in a JavaScript context of its own (on the message's
// machine). Below it the message context's own collections keep up; a context of its own costs about
// half a millisecond, under a tenth of what handing over a string this long takes already.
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
// reply serialises it then and there) and must not keep it.
//
// The value is always made on the message's own virtual machine. Made on a machine of its own
// (jsc_context_new), a long string is freed twice by the engine once an answer equal to one handed
// over before comes (the archive's list, opened again): the window ended with a panic of the engine's
// allocator within a few such answers.
//
// On that machine a string stays in its heap until the heap next collects, and the message's context
// is shared by every message and lives on while the page keeps calling, so long strings made in it
// bring a collection about only every few of them. A long answer is made in a context of its own on
// the same machine instead, released when give returns: a released context tells the heap that what
// it held was let go, which brings the next collection forward. Measured in the real window at a
// hundred thousand quotations, ten trips to the archive a few seconds apart: made so, the window
// process held one list's string or none after leaving (213 or 167 MB, once 258), where a machine of
// its own held none (166 MB) and the message's context itself up to three (304 MB). Over 1,000 loads
// back to back beside busy loops it rose and fell, 166 to 263 MB at every fiftieth load and 531 MB at
// the most, and ended at 212 MB (a machine of its own: 166 to 213, 290 at the most).
void hand_to_page(JSCContext* message_context, const std::string& answer, const std::function<void(JSCValue*)>& give);

// GTK and the replies to the page belong to the main thread; calls run elsewhere. The task is
// always queued for the main loop: g_main_context_invoke would run it on the calling thread
// whenever that thread can take the main context, which it can once the loop has ended.
void post_to_main(std::function<void()> run);

// Answers a script message as the window answers every call: make runs on a thread of its own, and
// its answer is handed to the page on the main thread (hand_to_page). The message's context and the
// reply are held until then.
void answer_message(JSCValue* message, WebKitScriptMessageReply* reply, std::function<std::string()> make);

}  // namespace kivo::shell
