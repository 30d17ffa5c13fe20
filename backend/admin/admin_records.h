// Page records of the administration workspace that the account operations return as well.
#pragma once

#include <cstdint>
#include <string>

#include "backend/apicontract/admin.h"
#include "base/record.h"

namespace kivo::backend {

// The company profile, the page's as it is the service's.
using apicontract::CompanyProfile;

// An account-deletion request.
struct DeletionRequest {
  std::string Email;
  std::string DisplayName;
  std::string Status;
  std::string RequestedAt;
  std::int64_t ID = 0;
  std::int64_t UserID = 0;
  KIVO_RECORD(DeletionRequest);
};

}  // namespace kivo::backend
