// What the service benchmarks share: a step that must work or end the run, and the service held in
// this process on a free loopback port.
#pragma once

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "backend/store/company/clients.h"
#include "backend/store/quotations/quotation_archive.h"
#include "backend/store/quotations/verification.h"
#include "base/error.h"
#include "server/config.h"
#include "server/server.h"

namespace kivo::bench {

// A benchmark has nothing to measure after a step of its setup failed: it says which and ends.
template <class T>
T must(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, r.error().text().c_str());
    std::exit(1);
  }
  return std::move(*r);
}
inline void must(Result<void> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what, r.error().text().c_str());
    std::exit(1);
  }
}

// The service serving on 127.0.0.1, its log silenced so that writing it costs no request anything,
// or handed to `log` for a bench that counts what the service says (why it cut a reply).
class HeldService {
 public:
  explicit HeldService(const server::Config& config, std::function<void(std::string_view)> log = {});
  ~HeldService() { stop(); }
  HeldService(const HeldService&) = delete;
  HeldService& operator=(const HeldService&) = delete;

  // Stops serving and lets the server go; the app stays until the holder goes.
  void stop();

  // Signs revisions as the service's export does, with the service's own key.
  store::RevisionSigner signer() const;

  std::shared_ptr<server::App> app;
  int port = 0;
  std::string base;  // http://127.0.0.1:<port>

 private:
  std::string key_file_;
  std::unique_ptr<server::Server> srv_;
  std::thread serving_;
};

// `n` clients, "PT Bench Client <i>" at "Jl. Bench <i><address_suffix>".
std::vector<store::ManagedClient> AddClients(const store::Store& st, const store::Context& ctx, int n,
                                             std::string_view address_suffix);

// The archive list read through the store's reader as the service reads it, rows dropped: how many.
Result<std::size_t> ReadArchiveList(const store::Store& st, const store::Context& ctx);

}  // namespace kivo::bench
