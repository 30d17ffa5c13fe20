/*
 * Sends the file dialogs to the context's window and implements the latch. Each dialog goes
 * through window_of first, so an empty context yields an error.
 */
#include "shell/host.h"

namespace kivo::shell {
namespace {

Result<Host*> window_of(const Context& context) {
  if (!context) return fail("there is no window to show the dialog in");
  return context.host();
}

}  // namespace

SaveFileDialogFunc save_file_dialog = [](const Context& context, const SaveDialogOptions& options) -> Result<std::string> {
  Host* host = TRY(window_of(context));
  return host->save_file(options);
};

OpenFileDialogFunc open_file_dialog = [](const Context& context, const OpenDialogOptions& options) -> Result<std::string> {
  Host* host = TRY(window_of(context));
  return host->open_file(options);
};

Result<std::string> choose_folder_dialog(const Context& context, std::string_view title) {
  Host* host = TRY(window_of(context));
  return host->choose_folder(title);
}

void Latch::open() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so a waiter between its check and its sleep cannot miss it.
    open_ = true;
  }
  opened_.notify_all();
}

void Latch::wait() const {
  std::unique_lock lock(mutex_);
  // The flag is tested before sleeping, so waiting on an open latch returns at once.
  opened_.wait(lock, [this] { return open_; });
}

bool Latch::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace kivo::shell
