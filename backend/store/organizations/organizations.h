// Organizations: the thin tenancy boundary of purchase-order, reconciliation and deletion rows.
// A request names its organization in its Context; RequireOrg checks it against the table.
#pragma once

#include <string>
#include <string_view>

#include "backend/store/db/store.h"

namespace kivo::store {

struct Organization {
  std::string ID;  // canonical lower-case UUID text
  std::string Name;
};

// A copy of ctx that carries the organization id.
Context WithOrgID(Context ctx, std::string org_id);
// The id exactly as stored, provided it is not blank; else
// "organization context is required for this operation".
Result<std::string> OrgIDFromContext(const Context& ctx);

// The one organization of a single-tenant installation.
Result<Organization> DefaultOrganization(const Store& store, const Context& ctx);
// The context's organization, known and not suspended.
Result<Organization> RequireOrg(const Store& store, const Context& ctx);

// Reads id and name from the first row.
Result<Organization> scanOrganization(const Result<Rows>& rows);

}  // namespace kivo::store
