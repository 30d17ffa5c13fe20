#include "backend/bound_objects.h"

#include <exception>

#include "backend/apiclient/client.h"
#include "backend/session/service_client.h"
#include "backend/session/session.h"

namespace kivo::backend {

BoundObjects::BoundObjects(const std::string& service_url) {
  ConfigureAPI(apiclient::New(service_url, SessionToken));
}

void BoundObjects::BindAll(bind::Dispatcher& dispatcher) {
  bind_Quotation(dispatcher, quotation);
  bind_TemplateSamples(dispatcher, templateSamples);
  bind_Archive(dispatcher, archive);
  bind_Drafts(dispatcher, drafts);
  bind_PurchaseOrders(dispatcher, purchaseOrders);
  bind_Reconciliation(dispatcher, reconciliation);
  bind_Deletion(dispatcher, deletion);
  bind_AuthAPI(dispatcher, auth);
  bind_AdminAPI(dispatcher, admin);
  bind_UpdateAPI(dispatcher, update);
  bind_RecoveryAPI(dispatcher, recovery);
}

Result<void> BoundObjects::Start(bind::Context context) {
  try {
    admin.SetContext(context);
    return quotation.Startup(context);
  } catch (const std::exception& e) {
    return fail(std::string("internal error: ") + e.what());
  } catch (...) {
    return fail("internal error");
  }
}

}  // namespace kivo::backend
