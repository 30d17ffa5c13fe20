// What bound objects need of the window, free of any toolkit: the file dialogs parented to the
// window, handed to the bound objects in the context the start-up hook gives them. The window
// implements the dialogs; kivo-devbridge and tests hand in their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::bind {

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

// Each answers the chosen path, the empty text when the user cancels, or an error when the
// dialog cannot be shown. Safe to call from any thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual Result<std::string> save_file(const SaveDialogOptions& options) = 0;
  virtual Result<std::string> open_file(const OpenDialogOptions& options) = 0;
  virtual Result<std::string> choose_folder(std::string_view title) = 0;
};

// The folder a save dialog opens in: the folder the caller remembers, else the user's documents
// folder (as the desktop names it), else the home folder; the first of them that is an existing
// folder given by its full path. Empty when none is, and the toolkit picks. Left to itself a toolkit opens the process's
// working folder, which for a program started from a terminal or a checkout is no place for a
// user's files.
std::string save_dialog_folder(std::string_view remembered, std::string_view documents, std::string_view home);

// Handed to the start-up hook; dialogs opened through it belong to the main window. An empty
// context (before the hook ran) has no dialogs, and asking it for one fails.
class Context {
 public:
  Context() = default;
  explicit Context(Dialogs* dialogs) : dialogs_(dialogs) {}
  explicit operator bool() const { return dialogs_ != nullptr; }

  Result<std::string> save_file(const SaveDialogOptions& options) const;
  Result<std::string> open_file(const OpenDialogOptions& options) const;
  Result<std::string> choose_folder(std::string_view title) const;

 private:
  Dialogs* dialogs_ = nullptr;
};

}  // namespace kivo::bind
