#include "bench/held_service.h"

namespace kivo::bench {

HeldService::HeldService(const server::Config& config)
    : app(must(server::OpenApp(config, [](std::string_view) {}), "open the service")),
      srv_(must(server::Server::Create(app), "create the server")) {
  srv_->SetLog([](std::string_view) {});
  port = must(srv_->Bind("127.0.0.1", 0), "bind");
  base = "http://127.0.0.1:" + std::to_string(port);
  serving_ = std::thread([this] { (void)srv_->Run(); });
}

void HeldService::stop() {
  if (!srv_) return;
  srv_->Stop();
  serving_.join();
  srv_.reset();
}

}  // namespace kivo::bench
