// The desktop window: GTK 3 with a WebKitGTK web view showing the embedded page, the page's calls
// routed through a Dispatcher. No toolkit types leak out of this header.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/embed.h"
#include "base/error.h"
#include "bind/dialogs.h"
#include "bind/dispatch.h"

namespace kivo::shell {

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
  std::uint8_t a = 255;
};

struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  EmbeddedFolder page;  // index.html at its root
  Colour background;
  // Runs once on a thread of its own after the window and the web view are set up, beside the
  // page's loading and its first calls.
  std::function<void(bind::Context)> on_startup;
  const bind::Dispatcher* dispatcher = nullptr;
};

// Shows the window and runs the main loop until the window is closed. Fails only when the
// window cannot be shown at all.
//
// For the smoke test: when KIVO_SHELL_TEST_SCRIPT holds the body of an async JavaScript function,
// it is run in the page once the page has loaded, its answer is printed to standard output as
// one JSON line, and the window is closed as a user would close it.
Result<void> run(const WindowOptions& options);

}  // namespace kivo::shell
