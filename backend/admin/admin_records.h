// Page records of the administration workspace that the account operations return as well.
#pragma once

#include "backend/apicontract/admin.h"

namespace kivo::backend {

// The company profile, the page's as it is the service's.
using apicontract::CompanyProfile;
// An account-deletion request, the page's as it is the store's.
using apicontract::DeletionRequest;

}  // namespace kivo::backend
