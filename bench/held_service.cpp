/*
 * Runs the service inside the benchmark's own process and fills and reads its store directly. The
 * constructor opens the app, binds a port and leaves the serving loop to a thread, which stop()
 * ends and joins. The seeding and reading helpers need just a store and a context, so they bypass
 * HTTP.
 */
#include "bench/held_service.h"

#include "server/signing.h"

namespace kivo::bench {

HeldService::HeldService(const server::Config& config, std::function<void(std::string_view)> log)
    : app(must(server::OpenApp(config, [](std::string_view) {}), "open the service")),
      key_file_(config.signing_key_file),
      srv_(must(server::Server::Create(app), "create the server")) {
  if (log) srv_->SetLog(std::move(log));
  else srv_->SetLog([](std::string_view) {});
  server::ConfigureAllocator();  // as kivo-server's main does
  // Port 0 lets the system pick a free one, so base can be built only from what Bind returns.
  port = must(srv_->Bind("127.0.0.1", 0), "bind");
  base = "http://127.0.0.1:" + std::to_string(port);
  serving_ = std::thread([this] { (void)srv_->Run(); });
}

void HeldService::stop() {
  // A null srv_ marks an earlier stop, which makes the destructor's call after an explicit one
  // harmless.
  if (!srv_) return;
  srv_->Stop();
  serving_.join();
  srv_.reset();
}

store::RevisionSigner HeldService::signer() const {
  // The returned function shares ownership of the key, so it stays usable after this holder is
  // gone.
  auto key = std::make_shared<const server::Signer>(must(server::Signer::LoadOrCreate(key_file_), "signing key"));
  return [key](const store::RevisionEvidence& ev) -> Result<store::RevisionSignatureFields> {
    server::RevisionSignature s = TRY(key->Sign(ev));
    return store::RevisionSignatureFields{s.signature, s.key_id, s.canonical_sha256};
  };
}

std::vector<store::ManagedClient> AddClients(const store::Store& st, const store::Context& ctx, int n,
                                             std::string_view address_suffix) {
  std::vector<store::ManagedClient> clients;
  for (int i = 1; i <= n; ++i)
    clients.push_back(must(store::CreateClient(st, ctx, {0, "PT Bench Client " + std::to_string(i),
                                                         "Jl. Bench " + std::to_string(i) + std::string(address_suffix)}),
                           "create client"));
  return clients;
}

Result<std::size_t> ReadArchiveList(const store::Store& st, const store::Context& ctx) {
  auto reader = TRY(store::QuotationListReader::Open(st, ctx));
  std::size_t rows = 0;
  auto count = [&rows](const store::QuotationSummaryView&) -> Result<void> {
    ++rows;
    return {};
  };
  // Rows are counted in the callback, so the body is empty; a failed read returns its error, not a
  // partial count.
  while (TRY(reader->Next(count))) {
  }
  return rows;
}

}  // namespace kivo::bench
