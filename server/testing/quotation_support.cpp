/*
 * Serves the Quotation object's customer and company reads by calling the store functions with the
 * reference and context a DirectStore was built with, and builds a sample input for export tests.
 */
#include "server/testing/quotation_support.h"

#include "backend/store/company/clients.h"
#include "backend/store/company/company.h"
#include "backend/store/company/labels.h"
#include "backend/store/company/units.h"

namespace kivo::server::testing {

// A lookup that yields nothing becomes an error naming the code, such as "customer code 7 not
// found".
Result<backend::CustomerRef> DirectStore::GetCustomerByCode(int code) {
  auto c = store::GetCustomerByCode(st_, ctx_, code);
  if (!c) return fail("customer code " + std::to_string(code) + " not found");
  return backend::CustomerRef{c->Name, c->Address};
}

Result<apicontract::CompanyProfile> DirectStore::GetCompanyProfile() {
  return TRY_WRAP("get company profile", store::GetCompanyProfile(st_, ctx_));
}

Result<std::vector<apicontract::CompanyUnit>> DirectStore::GetCompanyUnits() {
  return store::GetCompanyUnits(st_, ctx_);
}

Result<labels::DocumentLabels> DirectStore::GetCompanyLabels() { return store::GetCompanyLabels(st_, ctx_); }

backend::QuotationInput ExportableQuotation(int client_code, const std::string& subject) {
  backend::QuotationInput in;
  in.Incoterm = "DAP";
  in.Subject = subject;
  in.RecipientName = "Ayu";
  in.TaxZone = "NonFTZ";
  in.TaxType = "Goods";
  in.Validity = 30;
  in.PaymentTerm = 14;
  // The cast keeps only the low byte, so client_code must lie between 0 and 255: 300 would arrive
  // as 44.
  in.CustomerID = static_cast<std::uint8_t>(client_code);
  backend::QuotationItemInput pump;
  pump.Description = "Centrifugal pump";
  pump.UoM = "Pc";
  pump.UnitPrice = 1500000;
  pump.Qty = 2;
  in.Items = {pump};
  return in;
}

}  // namespace kivo::server::testing
