#include "bind/dialogs.h"

#include <filesystem>
#include <system_error>

namespace kivo::bind {
namespace {

Result<Dialogs*> window_of(Dialogs* dialogs) {
  if (dialogs == nullptr) return fail("there is no window to show the dialog in");
  return dialogs;
}

// Toolkits take a start folder only as a full path; a relative one would be read against the
// working folder, the very place a save dialog should not open in.
bool is_folder(std::string_view path) {
  const std::filesystem::path p(path);
  if (path.empty() || !p.is_absolute()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

std::string save_dialog_folder(std::string_view remembered, std::string_view documents, std::string_view home) {
  for (std::string_view folder : {remembered, documents, home})
    if (is_folder(folder)) return std::string(folder);
  return {};
}

Result<std::string> Context::save_file(const SaveDialogOptions& options) const {
  Dialogs* dialogs = TRY(window_of(dialogs_));
  return dialogs->save_file(options);
}

Result<std::string> Context::open_file(const OpenDialogOptions& options) const {
  Dialogs* dialogs = TRY(window_of(dialogs_));
  return dialogs->open_file(options);
}

Result<std::string> Context::choose_folder(std::string_view title) const {
  Dialogs* dialogs = TRY(window_of(dialogs_));
  return dialogs->choose_folder(title);
}

}  // namespace kivo::bind
