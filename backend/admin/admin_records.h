// Page records of the administration workspace that the account operations return as well.
#pragma once

#include <cstdint>
#include <string>

#include "base/record.h"

namespace kivo::backend {

// The company profile as the page sees it (keys are the field names).
struct CompanyProfile {
  std::string LegalName;
  std::string Address;
  std::string Phone;
  std::string Email;
  std::string TaxID;
  std::string Currency;
  std::string CanonicalUoM;
  std::string ThemeQDeep;
  std::string ThemeQAccent;
  std::string ThemeQSoft;
  std::string ThemeQInk;
  std::string ThemePDeep;
  std::string ThemePAccent;
  std::string ThemePSoft;
  std::string ThemePInk;
  bool HasLogo = false;
  KIVO_RECORD(CompanyProfile);
};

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
