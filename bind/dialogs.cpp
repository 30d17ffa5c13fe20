#include "bind/dialogs.h"

namespace kivo::bind {
namespace {

Result<Dialogs*> window_of(Dialogs* dialogs) {
  if (dialogs == nullptr) return fail("there is no window to show the dialog in");
  return dialogs;
}

}  // namespace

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
