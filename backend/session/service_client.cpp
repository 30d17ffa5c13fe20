/*
 * Keeps one shared client pointer behind a mutex, so it can be replaced while other threads ask
 * for it.
 */
#include "backend/session/service_client.h"

#include <mutex>

namespace kivo::backend {
namespace {
std::mutex mu;
std::shared_ptr<const apiclient::Client> installed;
}  // namespace

void ConfigureAPI(std::shared_ptr<const apiclient::Client> client) {
  std::lock_guard lock(mu);
  installed = std::move(client);
}

Result<std::shared_ptr<const apiclient::Client>> api() {
  std::lock_guard lock(mu);
  if (!installed) return fail(ErrAPINotConfigured);
  // The caller's copy keeps its client alive even if ConfigureAPI replaces it meanwhile.
  return installed;
}

}  // namespace kivo::backend
