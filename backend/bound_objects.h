// The one place that builds the objects the page calls, binds them and starts them. The
// program, kivo-devbridge and kivo-bindgen all go through it, so what the page can call is the
// same in each. The page sees five objects; "Quotation" is served by one bound object per area
// (the editor, archive, drafts, purchase orders, reconciliation, deletion, template samples),
// which share one sign-in gate.
#pragma once

#include <memory>
#include <string>

#include "backend/account/auth_api.h"
#include "backend/admin/admin.h"
#include "backend/archive/archive.h"
#include "backend/archive/drafts.h"
#include "backend/deletion/deletion.h"
#include "backend/purchase_orders/po_reconciliation.h"
#include "backend/purchase_orders/purchase_orders.h"
#include "backend/quotation/quotation.h"
#include "backend/quotation/template_samples.h"
#include "backend/recovery/recovery.h"
#include "backend/session/sign_in_gate.h"
#include "backend/update/update.h"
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
  void BindAll(bind::Dispatcher& dispatcher);

  // The start-up hook: hands the window's context to the objects whose dialogs need it, then
  // loads the templates, logo and fonts. Calls that need them wait until this has run. It runs
  // on a thread of its own, so an exception out of it comes back as its error.
  Result<void> Start(bind::Context context);

  // Declared first: the areas below hold on to it.
  std::shared_ptr<SignInGate> gate = std::make_shared<SignInGate>();
  Quotation quotation{gate};
  Archive archive{*gate, keptListStore()};
  Drafts drafts{*gate};
  PurchaseOrders purchaseOrders{*gate};
  Reconciliation reconciliation{*gate};
  Deletion deletion{*gate};
  TemplateSamples templateSamples{quotation};
  AdminAPI admin;
  RecoveryAPI recovery;
  AuthAPI auth;
  UpdateAPI update;

 private:
  // The archive list kept across a restart, in the user's cache folder; none when it has no place.
  static std::shared_ptr<const KeptListStore> keptListStore();
};

}  // namespace kivo::backend
