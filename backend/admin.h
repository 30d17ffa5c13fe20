// AdminAPI: the administration workspace's bound object. At start-up it holds only the window
// context that its file dialogs are parented to.
#pragma once

#include <mutex>

#include "shell/dispatch.h"
#include "shell/host.h"

namespace kivo::backend {

class AdminAPI {
 public:
  // Called once by the start-up hook; calls that need the context wait until then.
  void SetContext(shell::Context context);
  // The context, waiting for the start-up hook to hand it over when it has not yet.
  shell::Context context() const;

 private:
  shell::Context context_;  // written once, before ready_ opens
  std::once_flag set_once_;
  shell::Latch ready_;
};

// Registers the page-callable methods of AdminAPI. SetContext is the start-up hook's alone.
void bind_AdminAPI(shell::Dispatcher& d, AdminAPI& api);

}  // namespace kivo::backend
