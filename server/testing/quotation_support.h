// Test support for tests that prepare and export quotations through the host's Quotation object.
#pragma once

#include <string>

#include "backend/apicontract/quotation_input.h"
#include "backend/hooks/direct_database.h"
#include "backend/store/db/store.h"

namespace kivo::server::testing {

// The client and company reads of Prepare straight from the service's store, as the host does with a
// store attached; everything else the Quotation object asks still goes over HTTP to the server.
class DirectStore final : public backend::QuotationStore {
 public:
  DirectStore(const store::Store& st, store::Context ctx) : st_(st), ctx_(std::move(ctx)) {}
  Result<backend::CustomerRef> GetCustomerByCode(int code) override;
  Result<apicontract::CompanyProfile> GetCompanyProfile() override;
  Result<std::vector<apicontract::CompanyUnit>> GetCompanyUnits() override;
  Result<labels::DocumentLabels> GetCompanyLabels() override;

 private:
  const store::Store& st_;
  store::Context ctx_;
};

// A one-item quotation for the client with this code that Prepare accepts and that can be exported.
backend::QuotationInput ExportableQuotation(int client_code, const std::string& subject);

}  // namespace kivo::server::testing
