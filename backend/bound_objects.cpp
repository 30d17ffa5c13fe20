#include "backend/bound_objects.h"

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "backend/apiclient/client.h"
#include "backend/rules/limits.h"
#include "backend/rules/password.h"
#include "backend/session/service_client.h"
#include "backend/session/session.h"
#include "backend/theme/theme.h"
#include "backend/update/version.h"
#include "base/text.h"
#include "base/visible_text.h"

namespace kivo::backend {

namespace {

// A code point table as the page reads it: [first, last] pairs.
std::vector<std::vector<std::int64_t>> rangesOf(std::span<const text::CodePointRange> table) {
  std::vector<std::vector<std::int64_t>> out;
  for (const text::CodePointRange& r : table) out.push_back({r.first, r.last});
  return out;
}

// The page checks a form before it sends it with the very values the host and the service check
// it against afterwards, so a refusal never differs between the two.
void bindRules(bind::Dispatcher& d) {
  using bind::bind_constant;
  bind_constant(d, "MinPasswordChars", static_cast<std::int64_t>(rules::kMinPasswordChars));
  bind_constant(d, "MaxPasswordChars", static_cast<std::int64_t>(rules::kMaxPasswordChars));
  // A password of nothing but these is refused.
  bind_constant(d, "SpaceRanges", rangesOf(text::kUnicodeSpace));
  bind_constant(d, "InvisibleRanges", rangesOf(text::kInvisible));
  bind_constant(d, "MaxAvatarBytes", static_cast<std::int64_t>(rules::kMaxAvatarBytes));
  bind_constant(d, "MaxAvatarSide", static_cast<std::int64_t>(rules::kMaxAvatarSide));
  bind_constant(d, "AvatarTypes", std::vector<std::string>(rules::kAvatarTypes.begin(), rules::kAvatarTypes.end()));
  bind_constant(d, "MaxLogoBytes", static_cast<std::int64_t>(rules::kMaxLogoBytes));
  bind_constant(d, "LogoTypes", std::vector<std::string>(rules::kLogoTypes.begin(), rules::kLogoTypes.end()));
  bind_constant(d, "MaxCustomerPOBytes", static_cast<std::int64_t>(rules::kMaxCustomerPOBytes));
  // What an empty colour prints as, on quotations and on the verification page alike.
  const theme::Theme builtIn = theme::DefaultTheme();
  bind_constant(d, "DefaultDeep", builtIn.Deep);
  bind_constant(d, "DefaultAccent", builtIn.Accent);
  bind_constant(d, "DefaultSoft", builtIn.Soft);
  bind_constant(d, "DefaultInk", builtIn.Ink);
}

}  // namespace

BoundObjects::BoundObjects(const std::string& service_url) {
  ConfigureAPI(apiclient::New(service_url, SessionToken));
}

std::shared_ptr<const KeptListStore> BoundObjects::keptListStore() {
  auto dir = KeptListStore::defaultDir();
  if (!dir) return nullptr;
  return std::make_shared<const KeptListStore>(std::move(*dir), AppVersion);
}

void BoundObjects::BindAll(bind::Dispatcher& dispatcher) {
  bindQuotation(dispatcher, quotation);
  bindTemplateSamples(dispatcher, templateSamples);
  bindArchive(dispatcher, archive);
  bindDrafts(dispatcher, drafts);
  bindPurchaseOrders(dispatcher, purchaseOrders);
  bindReconciliation(dispatcher, reconciliation);
  bindDeletion(dispatcher, deletion);
  bindAuthAPI(dispatcher, auth);
  bindAdminAPI(dispatcher, admin);
  bindUpdateAPI(dispatcher, update);
  bindRecoveryAPI(dispatcher, recovery);
  bindRules(dispatcher);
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
