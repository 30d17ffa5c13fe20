// Direct-database mode of the Quotation object: a store and an authentication service attached
// in place of the quotation service for sign-in checks, client lookup and the company identity.
// The store and authentication packages implement these interfaces; nothing in the program
// attaches them. They sit in a package of their own, below the bound objects, so that the
// packages implementing them need nothing of the backend's root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/labels/labels.h"
#include "base/error.h"

namespace kivo::backend {

struct CustomerRef {
  std::string Name;     // the customer's legal name
  std::string Address;  // its primary address, or empty
};

class QuotationStore {
 public:
  virtual ~QuotationStore();
  // Fails with "customer code %d not found" (any failure, a missing customer included).
  virtual Result<CustomerRef> GetCustomerByCode(int code) = 0;
  // Fails with "get company profile: %w". The logo is not read.
  virtual Result<apicontract::CompanyProfile> GetCompanyProfile() = 0;
  // In sort order, then by id.
  virtual Result<std::vector<apicontract::CompanyUnit>> GetCompanyUnits() = 0;
  // Already resolved against the default wording.
  virtual Result<labels::DocumentLabels> GetCompanyLabels() = 0;
};

class QuotationAuthService {
 public:
  virtual ~QuotationAuthService();
  // "not signed in" when no user is held; a held error unchanged. The user record is not needed.
  virtual Result<void> CurrentUser() = 0;
  // CurrentUser, then "admin access required" for a role other than "admin".
  virtual Result<void> RequireAdmin() = 0;
};

}  // namespace kivo::backend
