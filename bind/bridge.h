// The page's side of the host binding: the script that gives the page window.kivo, and the
// envelope a call travels in. The window and kivo-devbridge share both; only the transport differs.
#pragma once

#include <string>
#include <string_view>

#include "bind/dispatch.h"

namespace kivo::bind {

enum class Transport {
  kWindow,     // events to the relay below, which posts to the handlers "kivo" and "kivoOpenURL"
  kDevBridge,  // POST /call and /open-url on the loopback server, token from the page's address
};

// Defines window.kivo.backend.<Object>.<Method>(...args) -> Promise for every bound method and
// window.kivo.runtime.BrowserOpenURL(url). A rejected call carries the error's text as a string.
std::string bridge_script(const Dispatcher& dispatcher, Transport transport);

// The window's message handlers and the relay that reaches them live in a script world of their
// own: a frame's page scripts cannot post to them, only the app's own top frame through window.kivo.
inline constexpr char kBridgeWorld[] = "kivo-bridge";
std::string bridge_relay_script();

// Runs one call given as {"object": ..., "method": ..., "args": [...]} on the calling thread and
// answers {"result": <json>} or {"error": "text"}.
std::string answer_call(const Dispatcher& dispatcher, std::string_view request_json);

// Only https addresses with a host and mailto addresses leave the program; anything else the
// page asks to open is ignored.
bool browser_url_allowed(std::string_view url);

// The web view stays on the app's own pages; the blank and srcdoc documents of its frames pass.
inline constexpr std::string_view kPageRoot = "kivo://app/";
bool page_navigation_allowed(std::string_view url);

// The content type a page file is served with, by its name's ending.
std::string_view page_mime_type(std::string_view path);

}  // namespace kivo::bind
