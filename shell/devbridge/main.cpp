// kivo-devbridge: the program's bound objects over loopback HTTP, for browser tests and probes.
// It serves the page with the same window.kivo the desktop window gives it (through
// /kivo-bridge.js) and answers POST /call. Not part of the program.
#include <httplib.h>
#include <fnmatch.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/apiclient/client.h"
#include "backend/bound_objects.h"
#include "base/crypto.h"
#include "base/embed.h"
#include "base/record.h"
#include "base/text.h"
#include "bind/bridge.h"
#include "bind/dialogs.h"
#include "bind/dispatch.h"

KIVO_DECLARE_EMBED(page)

namespace kivo::devbridge {
namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: kivo-devbridge [--port N] [--service URL] [--dist DIR] [--token T] [--dialogs DIR]\n"
    "  --port N        port on 127.0.0.1 (default: any free port)\n"
    "  --service URL   the quotation service base URL (default: the build's)\n"
    "  --dist DIR      serve the page from DIR (default: the embedded page)\n"
    "  --token T       the token every call must carry as X-Kivo-Bridge-Token (default: random)\n"
    "  --dialogs DIR   save and open dialogs answer with paths under DIR instead of failing\n";

struct Options {
  int port = 0;
  std::string service = KIVO_SERVICE_URL;
  std::string dist;
  std::string token;
  std::string dialogs;
};

Result<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    std::string value;
    if (auto eq = flag.find('='); flag.starts_with("--") && eq != std::string::npos) {
      value = flag.substr(eq + 1);
      flag.resize(eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return fail(flag + " needs a value");
    }
    if (flag == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) return fail("--port takes a number from 0 to 65535");
      o.port = static_cast<int>(port);
    } else if (flag == "--service") {
      o.service = value;
    } else if (flag == "--dist") {
      o.dist = value;
    } else if (flag == "--token") {
      if (value.empty()) return fail("--token must not be empty");
      o.token = value;
    } else if (flag == "--dialogs") {
      o.dialogs = value;
    } else {
      return fail("unknown option " + flag);
    }
  }
  return o;
}

// Dialogs without a person: a save answers a path under the folder, an open the first file there
// that a filter admits, a folder choice the folder itself.
class FolderDialogs final : public bind::Dialogs {
 public:
  explicit FolderDialogs(std::string dir) : dir_(std::move(dir)) {}

  Result<std::string> save_file(const bind::SaveDialogOptions& o) override {
    TRY(ready());
    std::string name = fs::path(o.DefaultFilename).filename().string();
    if (name.empty() || name == "." || name == "..") name = "untitled";
    return (fs::path(dir_) / name).string();
  }

  Result<std::string> open_file(const bind::OpenDialogOptions& o) override {
    TRY(ready());
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    if (ec) return fail(wrap("read " + dir_, Error(ec.message())));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      if (admitted(name, o.Filters)) return (fs::path(dir_) / name).string();
    return std::string();  // nothing to pick: as if cancelled
  }

  Result<std::string> choose_folder(std::string_view) override {
    TRY(ready());
    return dir_;
  }

 private:
  Result<void> ready() const {
    if (dir_.empty()) return fail("kivo-devbridge shows no dialogs; start it with --dialogs DIR");
    return {};
  }

  static bool admitted(const std::string& name, const std::vector<bind::FileFilter>& filters) {
    if (filters.empty()) return true;
    for (const auto& f : filters) {
      std::stringstream patterns(f.Pattern);
      for (std::string p; std::getline(patterns, p, ';');)
        if (!p.empty() && fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
    }
    return false;
  }

  std::string dir_;
};

// The page's files, from the embedded page or a folder on disk.
class PageFiles {
 public:
  explicit PageFiles(std::string dir) : dir_(std::move(dir)) {}

  std::optional<std::string> find(std::string_view rel) const {
    if (dir_.empty()) {
      auto bytes = embedded::page().find(rel);
      return bytes ? std::optional<std::string>(std::string(*bytes)) : std::nullopt;
    }
    // Only plain relative paths below the folder.
    fs::path p(rel);
    if (rel.empty() || rel.find('\0') != std::string_view::npos || p.is_absolute()) return std::nullopt;
    for (const auto& part : p)
      if (part == ".." || part == ".") return std::nullopt;
    fs::path full = fs::path(dir_) / p;
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) return std::nullopt;
    std::ifstream in(full, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string dir_;
};

// The bridge script has to run before the page's own module does.
std::string with_bridge(std::string html) {
  constexpr std::string_view tag = "<script src=\"/kivo-bridge.js\"></script>";
  std::size_t at = html.find("<script");
  if (at == std::string::npos) at = html.find("</head>");
  if (at == std::string::npos) at = 0;
  html.insert(at, tag);
  return html;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Whether an Accept-Encoding value admits gzip (a q of 0 refuses it).
bool accepts_gzip(std::string_view value) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    const std::size_t semi = item.find(';');
    std::string_view coding = item.substr(0, semi);
    while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
    while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
    if (!text::equal_fold(coding, "gzip") && !text::equal_fold(coding, "x-gzip") && coding != "*") continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    while (!params.empty() && params.front() == ' ') params.remove_prefix(1);
    if (!params.starts_with("q=") && !params.starts_with("Q=")) return true;
    const std::string_view q = params.substr(2, params.find_first_of(" \t;", 2) - 2);
    return !(q.starts_with("0") && q.find_first_not_of("0.") == std::string_view::npos);
  }
  return false;
}

// gzip at level 1, as the service compresses its replies; nothing when it fails or does not halve the
// body (the work and the browser's inflating then cost more than the bytes saved on loopback).
std::optional<std::string> gzip_if_it_pays(std::string_view body) {
  constexpr std::size_t kMinBytes = 4 * 1024;
  if (body.size() < kMinBytes) return std::nullopt;
  thread_local std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(1), &libdeflate_free_compressor);
  if (!compressor) return std::nullopt;
  std::string out(libdeflate_gzip_compress_bound(compressor.get(), body.size()), '\0');
  const std::size_t n =
      libdeflate_gzip_compress(compressor.get(), body.data(), body.size(), out.data(), out.size());
  if (n == 0 || n * 2 > body.size()) return std::nullopt;
  out.resize(n);
  return out;
}

bool compressible(std::string_view type) {
  return type.starts_with("text/") || type == "application/json" || type == "image/svg+xml";
}

// Every reply goes out through here. cpp-httplib would compress a body set as content itself, with
// brotli at its slowest quality whenever the browser offers "br" (as Chromium does): seconds for a
// long list. A body handed over by a provider of known length is sent as it is, so the bridge
// compresses as the service does and the browser's tests time the page, not the bridge.
void reply(const httplib::Request& req, httplib::Response& res, std::string body, std::string_view type) {
  if (compressible(type) && accepts_gzip(req.get_header_value("Accept-Encoding"))) {
    if (auto packed = gzip_if_it_pays(body)) {
      body = std::move(*packed);
      res.set_header("Content-Encoding", "gzip");
    }
  }
  if (compressible(type)) res.set_header("Vary", "Accept-Encoding");
  if (body.empty()) {
    res.set_content("", std::string(type));
    return;
  }
  auto held = std::make_shared<const std::string>(std::move(body));
  res.set_content_provider(held->size(), std::string(type),
                           [held](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(held->data() + offset, std::min(length, held->size() - offset));
                           });
}

void error_reply(const httplib::Request& req, httplib::Response& res, int status, const std::string& text) {
  Json body = Json::object();
  body["error"] = text;
  res.status = status;
  reply(req, res, dump_json(body), "application/json");
}

int run(int argc, char** argv) {
  auto parsed = parse_options(argc, argv);
  if (!parsed) {
    std::fprintf(stderr, "kivo-devbridge: %s\n%s", parsed.error().text().c_str(), kUsage);
    return 2;
  }
  Options opt = *parsed;
  if (opt.token.empty()) opt.token = crypto::hex(crypto::random_bytes(16).value());

  apiclient::GlobalInit();
  // The same objects, client and bindings the program builds.
  backend::BoundObjects objects(opt.service);
  bind::Dispatcher dispatcher;
  objects.BindAll(dispatcher);
  FolderDialogs dialogs(opt.dialogs);
  if (auto started = objects.Start(bind::Context(&dialogs)); !started) {
    std::fprintf(stderr, "startup failed: %s\n", started.error().text().c_str());
    return 1;
  }

  const std::string script = bind::bridge_script(dispatcher, bind::Transport::kDevBridge);
  const PageFiles files(opt.dist);

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  int port = 0;

  // Only this machine, by name: a page elsewhere that rebinds its host name to 127.0.0.1 is refused.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    std::string p = ":" + std::to_string(port);
    if (host == "127.0.0.1" + p || host == "localhost" + p) return httplib::Server::HandlerResponse::Unhandled;
    error_reply(req, res, 403, "kivo-devbridge answers only requests addressed to 127.0.0.1");
    return httplib::Server::HandlerResponse::Handled;
  });
  auto authorised = [&](const httplib::Request& req, httplib::Response& res) {
    if (same_secret(req.get_header_value("X-Kivo-Bridge-Token"), opt.token)) return true;
    error_reply(req, res, 401, "missing or wrong X-Kivo-Bridge-Token");
    return false;
  };

  server.Post("/call", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    reply(req, res, bind::answer_call(dispatcher, req.body), "application/json");
  });
  server.Post("/open-url", [&](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    if (auto j = parse_json(req.body); j && j->is_object() && j->contains("url") && (*j)["url"].is_string()) {
      std::string url = (*j)["url"].get<std::string>();
      if (bind::browser_url_allowed(url)) {
        std::printf("open-url: %s\n", url.c_str());
        std::fflush(stdout);
      }
    }
    reply(req, res, "null", "application/json");
  });
  server.Get("/kivo-bridge.js", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    reply(req, res, script, "text/javascript");
  });
  server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    std::string rel = req.path == "/" ? "index.html" : req.path.substr(1);
    auto bytes = files.find(rel);
    if (!bytes) return error_reply(req, res, 404, req.path + " is not part of the page");
    if (rel == "index.html") *bytes = with_bridge(std::move(*bytes));
    res.set_header("Cache-Control", "no-store");
    reply(req, res, std::move(*bytes), bind::page_mime_type(rel));
  });

  port = opt.port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", opt.port) ? opt.port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "kivo-devbridge: cannot listen on 127.0.0.1:%d\n", opt.port);
    return 1;
  }
  std::printf("kivo-devbridge: listening on http://127.0.0.1:%d/?token=%s\n", port, opt.token.c_str());
  std::fflush(stdout);
  if (!server.listen_after_bind()) {
    std::fprintf(stderr, "kivo-devbridge: the server stopped\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace kivo::devbridge

int main(int argc, char** argv) { return kivo::devbridge::run(argc, argv); }
