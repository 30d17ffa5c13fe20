// What bound objects need of the window, free of any toolkit: the context the start-up hook hands
// out, the file dialogs parented to the window, and a latch for results the hook publishes.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::shell {

struct FileFilter {
  std::string DisplayName;  // "Postgres Dump (*.dump)"
  std::string Pattern;      // "*.dump"; several patterns separated by ";"
};

struct SaveDialogOptions {
  std::string DefaultDirectory;  // may be empty
  std::string DefaultFilename;
  std::string Title;
  std::vector<FileFilter> Filters;
};

struct OpenDialogOptions {
  std::string Title;
  std::vector<FileFilter> Filters;
};

// The window side of the dialogs. Each answers the chosen path, the empty text when the user
// cancels, or an error when the dialog cannot be shown. Safe to call from any thread.
class Host {
 public:
  virtual ~Host() = default;
  virtual Result<std::string> save_file(const SaveDialogOptions& options) = 0;
  virtual Result<std::string> open_file(const OpenDialogOptions& options) = 0;
  virtual Result<std::string> choose_folder(std::string_view title) = 0;
};

// Handed to the start-up hook; dialogs opened through it belong to the main window.
class Context {
 public:
  Context() = default;
  explicit Context(Host* host) : host_(host) {}
  Host* host() const { return host_; }
  explicit operator bool() const { return host_ != nullptr; }

 private:
  Host* host_ = nullptr;
};

using SaveFileDialogFunc = std::function<Result<std::string>(const Context&, const SaveDialogOptions&)>;
using OpenFileDialogFunc = std::function<Result<std::string>(const Context&, const OpenDialogOptions&)>;

// The process-wide save-file and open-file dialogs. Host code calls the dialogs only through these
// so tests can replace them; they start as the window's own dialogs. Replace them before any
// call that may use them starts.
extern SaveFileDialogFunc save_file_dialog;
extern OpenFileDialogFunc open_file_dialog;
// The choose-folder dialog has no replaceable value; it goes straight to the window.
Result<std::string> choose_folder_dialog(const Context& context, std::string_view title);

// Opens once and stays open; wait() blocks until then. Bound calls that arrive while the start-up
// hook is still running wait on one for what the hook hands over.
class Latch {
 public:
  void open();
  void wait() const;
  bool is_open() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace kivo::shell
