// kivo-server: the /v1 HTTP layer over the store and the authentication service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/config.h"
#include "server/context.h"
#include "server/errors.h"
#include "server/http.h"

namespace kivo::server {

// Opens the store, runs the migrations, finds the organization and builds the authentication
// service. log receives start-up lines (never a password).
Result<std::shared_ptr<App>> OpenApp(const Config& config, std::function<void(std::string_view)> log);

// Sets the C library's allocator for a service's way of using memory, before its threads start.
// Each batch of a list's rows is a few hundred KiB the database client takes and gives back at once;
// at glibc's defaults every release handed the top of the heap back to the kernel (over 128 KiB),
// and every next batch paid the kernel again for fresh zeroed pages, more than the batch's reading
// itself. The heap now keeps up to 32 MiB spare, and blocks under 4 MiB come from it.
void ConfigureAllocator();

class Server {
 public:
  // Registers every route family over app; a family that cannot start fails here.
  static Result<std::unique_ptr<Server>> Create(std::shared_ptr<App> app);
  ~Server();

  Router& router() { return router_; }
  ErrorTable& errors() { return errors_; }
  const App& app() const { return *app_; }

  // Binds host:port (port 0 picks a free one) and returns the port.
  Result<int> Bind(const std::string& host, int port);
  // Serves until Stop(); returns once the requests in flight have finished (or the drain time is
  // up).
  Result<void> Run();
  // Stops accepting and drains; safe from any thread, also before Run.
  void Stop();
  // On SIGTERM: serves on for the configured grace while /readyz answers 503, then Stop().
  void StopAfterGrace();
  // What still runs or waits on the workers, in plain words; empty when nothing does. Safe from any
  // thread, also while the workers are hung.
  std::string StillRunning() const;

  // Where each request's line goes (standard error by default).
  void SetLog(std::function<void(std::string_view)> log);

  struct Impl;

 private:
  explicit Server(std::shared_ptr<App> app);
  Result<void> registerProbes();
  // /readyz's answer.
  Response readiness(RequestContext& ctx);
  std::shared_ptr<App> app_;
  Router router_;
  ErrorTable errors_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::server
