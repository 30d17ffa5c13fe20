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

// From this length on an answer's string is made in a JavaScript context of its own (on the machine
// WebKit reads replies on). Below it the collections of WebKit's own context keep up; a context of its
// own costs about half a millisecond, under a tenth of what handing over a string this long takes
// already.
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
// reply serialises it then and there) and must not keep it. reply_context must be the context WebKit
// reads script values in at that very moment (answer_message asks WebKit for it).
//
// WebKit serialises a reply in that context of its own, which it drops after ten seconds without use
// and makes anew (on a new virtual machine) when next needed. The serialiser writes each string as an
// atom of the machine it runs on; a string made on another machine becomes an atom of WebKit's machine
// while it belongs to the other one, and when the other machine frees it, it is taken out of the
// other's atom table only, so WebKit's table goes on pointing at freed memory. The next equal string
// (the same error again, the archive's list opened again) is then taken from freed memory and freed a
// second time. Long answers made on a machine of their own (jsc_context_new) ended the window with a
// panic of the engine's allocator within a few of them. An answer made in the context of the call's
// own message, which the window kept alive while the call ran, did the same once the call outlasted
// WebKit's ten seconds: the text of an error answered that late was taken from freed memory and freed
// a second time by the next equal error (seen under a debugger), and a window that answered an error
// after a restore of five minutes ended two seconds later with a general protection fault in the
// engine.
//
// On WebKit's machine a string stays in its heap until the heap next collects, and WebKit's context
// is shared by every message and lives on while the page keeps calling, so long strings made in it
// bring a collection about only every few of them. A long answer is made in a context of its own on
// the same machine instead, released when give returns: a released context tells the heap that what
// it held was let go, which brings the next collection forward. Measured in the real window at a
// hundred thousand quotations, ten trips to the archive a few seconds apart: made so, the window
// process held one list's string or none after leaving (213 or 167 MB, once 258), where a machine of
// its own held none (166 MB) and the shared context itself up to three (304 MB). Over 1,000 loads
// back to back beside busy loops it rose and fell, 166 to 263 MB at every fiftieth load and 531 MB at
// the most, and ended at 212 MB (a machine of its own: 166 to 213, 290 at the most).
void hand_to_page(JSCContext* reply_context, const std::string& answer, const std::function<void(JSCValue*)>& give);

// GTK and the replies to the page belong to the main thread; calls run elsewhere. The task is
// always queued for the main loop: g_main_context_invoke would run it on the calling thread
// whenever that thread can take the main context, which it can once the loop has ended.
void post_to_main(std::function<void()> run);

// Answers a script message as the window answers every call: make runs on a thread of its own, and
// its answer is handed to the page on the main thread, answering reply once. Nothing of the message's
// JavaScript is kept while make runs (a call may take minutes: a backup sent through a slow link),
// since the context it was read in may be one WebKit no longer uses by the time the answer is ready.
// Instead, once the answer is ready, view evaluates a script that does nothing (in script world
// `world`; nullptr for the page's own), and the answer's value is made in the context WebKit hands
// that script's result over in, in the same turn of the main loop as the reply (hand_to_page): the
// context WebKit then reads and writes script values in. The round trip costs about 0.3 ms. When the
// page cannot run it (closed, reloading, its process ended), nothing is there to take the answer and
// the reply carries that failure as its error instead.
void answer_message(WebKitWebView* view, const char* world, WebKitScriptMessageReply* reply,
                    std::function<std::string()> make);

}  // namespace kivo::shell
