/*
 * Updates or creates a draft depending on whether id is positive.
 */
#include "server/services/drafts.h"

#include "backend/store/company/company.h"

namespace kivo::server {

Result<store::Draft> SaveDraft(const store::Store& store, const store::Context& ctx, std::int64_t id,
                               std::int64_t ownerID, const store::DraftContent& content) {
  if (id > 0) return store::UpdateDraft(store, ctx, id, ownerID, content);
  // Needed for a create only; if the profile can't be read, no draft is written.
  store::CompanyProfile profile = TRY(store::GetCompanyProfile(store, ctx));
  return store::CreateDraft(store, ctx, ownerID, content, profile.Currency);
}

}  // namespace kivo::server
