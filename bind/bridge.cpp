#include "bind/bridge.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace kivo::bind {
namespace {

// The part both transports share. SEND(text) must answer a promise of the reply envelope's text;
// OPEN(url) hands an address to the host.
constexpr std::string_view kCommon = R"JS(
  const call = (object, method, args) => {
    let body;
    try {
      body = JSON.stringify({ object, method, args });
    } catch (err) {
      return Promise.reject(String(err && err.message ? err.message : err));
    }
    return send(body).then(
      (text) => {
        const reply = JSON.parse(text);
        if (reply !== null && typeof reply === 'object' && 'error' in reply) throw String(reply.error);
        return reply.result;
      },
      (err) => {
        throw String(err && err.message ? err.message : err);
      });
  };
  const backend = {};
  for (const [object, methods] of objects) {
    const bound = {};
    for (const method of methods) bound[method] = (...args) => call(object, method, args);
    backend[object] = Object.freeze(bound);
  }
  const runtime = Object.freeze({
    BrowserOpenURL(url) {
      Promise.resolve(open(String(url))).catch(() => {});
    },
  });
  Object.defineProperty(window, 'kivo', {
    value: Object.freeze({ backend: Object.freeze(backend), runtime }),
    enumerable: false, configurable: false, writable: false,
  });
})();
)JS";

// The page's world never sees the message handlers: they live in a script world of the bridge's
// own, where only the relay below runs, and only in the app's top frame. The page's calls cross
// over as events on its document, which no frame of another origin can reach.
constexpr std::string_view kWindowTransport = R"JS(
  const pending = new Map();
  let nextId = 0;
  // A reply is "<id>:<1 when it failed, else 0>:<text>": the text, a whole list at times, is passed
  // on as it came instead of escaped into a JSON string and read back out of it.
  document.addEventListener('kivo:reply', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const colon = detail.indexOf(':');
    const id = Number(detail.slice(0, colon));
    const settle = colon > 0 && pending.get(id);
    if (!settle || detail[colon + 2] !== ':') return;
    pending.delete(id);
    const text = detail.slice(colon + 3);
    if (detail[colon + 1] === '1') settle.reject(text);
    else settle.resolve(text);
  });
  const post = (kind, text) => new Promise((resolve, reject) => {
    const id = ++nextId;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('kivo:request', { detail: JSON.stringify({ id, kind, text }) }));
  });
  const send = (text) => post('call', text);
  const open = (url) => post('open', url);
)JS";

constexpr std::string_view kRelay = R"JS((() => {
  const handlers = window.webkit.messageHandlers;
  const answer = (id, failed, text) => document.dispatchEvent(
    new CustomEvent('kivo:reply', { detail: `${id}:${failed ? 1 : 0}:${text}` }));
  document.addEventListener('kivo:request', (event) => {
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch {
      return;
    }
    if (!request || typeof request.id !== 'number' || typeof request.text !== 'string') return;
    const handler = request.kind === 'open' ? handlers.kivoOpenURL : handlers.kivo;
    handler.postMessage(request.text).then(
      (text) => answer(request.id, false, String(text)),
      (err) => answer(request.id, true, String(err && err.message ? err.message : err)));
  });
})();
)JS";

// The token comes with the page's first address (?token=...) and is kept for reloads of the tab.
constexpr std::string_view kDevBridgeTransport = R"JS(
  const tokenKey = 'kivo-bridge-token';
  const given = new URLSearchParams(window.location.search).get('token');
  if (given) sessionStorage.setItem(tokenKey, given);
  const token = given || sessionStorage.getItem(tokenKey) || '';
  const post = (path, text) => fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Kivo-Bridge-Token': token },
    body: text,
  }).then((response) => response.text());
  const send = (text) => post('/call', text);
  const open = (url) => post('/open-url', JSON.stringify({ url }));
)JS";

}  // namespace

std::string bridge_script(const Dispatcher& dispatcher, Transport transport) {
  Json objects = Json::array();
  for (const auto& object : dispatcher.objects()) {
    Json methods = Json::array();
    for (const auto& m : object.methods) methods.push_back(m.name);
    objects.push_back(Json::array({object.name, methods}));
  }
  std::string script = "(() => {\n  if (window.kivo) return;\n  const objects = " + dump_json(objects) + ";";
  script += transport == Transport::kWindow ? kWindowTransport : kDevBridgeTransport;
  script += kCommon;
  return script;
}

std::string bridge_relay_script() { return std::string(kRelay); }

namespace {

std::string answer(const Dispatcher& dispatcher, std::string_view request_json) {
  auto reply = [&]() -> Result<std::string> {
    Json request = TRY(parse_json(request_json));
    if (!request.is_object()) return fail("a call must be a JSON object");
    const Json& object = request.contains("object") ? request["object"] : Json();
    const Json& method = request.contains("method") ? request["method"] : Json();
    if (!object.is_string() || !method.is_string()) return fail("a call needs an object and a method name");
    std::string args = request.contains("args") ? dump_json(request["args"]) : "[]";
    return dispatcher.call(object.get<std::string>(), method.get<std::string>(), args);
  }();
  // The result is the codec's JSON text already (or a bound method's own, as the codec writes it):
  // it goes into the envelope as it is, where reading it back into a tree and writing it again
  // would cost a long list twice its own making.
  if (reply) {
    std::string out;
    out.reserve(reply->size() + 11);
    out += R"({"result":)";
    out += *reply;
    out += '}';
    return out;
  }
  Json out = Json::object();
  out["error"] = text::to_valid_utf8(reply.error().text());
  return dump_json(out);
}

}  // namespace

std::string answer_call(const Dispatcher& dispatcher, std::string_view request_json) {
  // The caller is a thread of its own (the window's) or a server worker (kivo-devbridge): an
  // exception escaping here would end the program, and the page would wait for a reply forever.
  try {
    return answer(dispatcher, request_json);
  } catch (...) {
    return R"({"error":"internal error while answering the call"})";
  }
}

bool browser_url_allowed(std::string_view url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  auto starts = [&](std::string_view prefix) {
    return url.size() > prefix.size() && text::equal_fold(url.substr(0, prefix.size()), prefix);
  };
  if (starts("mailto:")) return true;
  if (!starts("https://")) return false;
  std::string_view rest = url.substr(8);
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  return !authority.empty() && authority.front() != ':';
}

bool page_navigation_allowed(std::string_view url) {
  return url.starts_with(kPageRoot) || url == "about:blank" || url == "about:srcdoc";
}

std::string_view page_mime_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".woff2")) return "font/woff2";
  if (path.ends_with(".json")) return "application/json";
  return "application/octet-stream";
}

}  // namespace kivo::bind
