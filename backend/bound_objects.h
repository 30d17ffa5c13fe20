// The one place that builds the five objects the page calls, binds them and starts them. The
// program, kivo-devbridge and kivo-bindgen all go through it, so what the page can call is the
// same in each.
#pragma once

#include <string>

#include "backend/admin.h"
#include "backend/auth_api.h"
#include "backend/quotation.h"
#include "backend/recovery.h"
#include "backend/update.h"
#include "base/error.h"
#include "bind/dialogs.h"
#include "bind/dispatch.h"

namespace kivo::backend {

class BoundObjects {
 public:
  // Without a service address nothing reaches the network (the bindings generator's case);
  // with one, the process-wide service client is installed for it. apiclient::GlobalInit() must
  // have run before, while the process had one thread.
  BoundObjects() = default;
  explicit BoundObjects(const std::string& service_url);

  // Registers every page-callable method, objects in the order the page's bindings list them.
  void bind_all(bind::Dispatcher& dispatcher);

  // The start-up hook: hands the window's context to the objects whose dialogs need it, then
  // loads the templates, logo and fonts. Calls that need them wait until this has run. It runs
  // on a thread of its own, so an exception out of it comes back as its error.
  Result<void> start(bind::Context context);

  Quotation quotation;
  AdminAPI admin;
  RecoveryAPI recovery;
  AuthAPI auth;
  UpdateAPI update;
};

}  // namespace kivo::backend
