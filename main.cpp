// The process entry: the bound objects and the window that shows the page and lets it call them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/apiclient/client.h"
#include "backend/bound_objects.h"
#include "base/embed.h"
#include "base/error.h"
#include "bind/dispatch.h"
#include "shell/window.h"

KIVO_DECLARE_EMBED(page)

namespace {

// Bound calls may still be running on their own threads when the window closes (they have no
// cancellation), so the process ends without tearing down the objects they use.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace

int main() {
  using namespace kivo;

  apiclient::GlobalInit();  // before any other thread starts

#ifdef KIVO_SERVICE_URL_FROM_ENV
  // Only the test build of the window: a test points it at a service it started on a free port.
  const char* test_service = std::getenv("KIVO_TEST_SERVICE_URL");
  const std::string service_url = test_service != nullptr && *test_service != '\0' ? test_service : KIVO_SERVICE_URL;
#else
  const std::string service_url = KIVO_SERVICE_URL;
#endif
  backend::BoundObjects objects(service_url);
  bind::Dispatcher dispatcher;
  objects.BindAll(dispatcher);

  shell::WindowOptions options;
  options.title = "Kivo";
  options.width = 1024;
  options.height = 768;
  options.page = embedded::page();
  options.background = {27, 38, 54, 255};
  options.dispatcher = &dispatcher;
  options.on_startup = [&](bind::Context context) {
    if (auto done = objects.Start(context); !done) {
      std::fprintf(stderr, "startup failed: %s\n", done.error().text().c_str());
      end_process(1);
    }
  };

  if (auto ran = shell::run(options); !ran) {
    std::fprintf(stderr, "Error: %s\n", ran.error().text().c_str());
    end_process(1);
  }
  end_process(0);
}
