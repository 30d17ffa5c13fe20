/*
 * Turns the editor's tax fields into a basis, and a basis into rates and a label. DeriveTaxBasis
 * fills in zone, type and service category but passes on most of what it copies unchecked;
 * ResolveTax accepts only exact combinations and fails on the rest. They are meant to run in that
 * order, since a derived basis can still be refused.
 */
#include "backend/pricing/tax.h"

#include "base/text.h"

namespace kivo::backend {

Result<TaxTreatment> ResolveTax(std::string_view zone, std::string_view type, std::string_view serviceCategory) {
  if (zone != "FTZ" && zone != "NonFTZ") return fail("invalid tax zone: " + text::quote(zone));
  if (type == "Goods") {
    if (!serviceCategory.empty()) return fail("goods must not have a service category");
    if (zone == "NonFTZ") return TaxTreatment{kPPNRateBps, 0, std::string(kTaxLabelGoodsNonFTZ)};
    return TaxTreatment{0, 0, std::string(kTaxLabelGoodsFTZ)};
  }
  if (type == "Services") {
    // Withholding applies to services whichever zone they are delivered in.
    if (serviceCategory == "Construction")
      return TaxTreatment{0, kPPh22ConstructionBps, std::string(kTaxLabelServicesConstruction)};
    if (serviceCategory == "NonConstruction")
      return TaxTreatment{0, kPPh22NonConstructionBps, std::string(kTaxLabelServicesNonConstruction)};
    return fail("services require a category: " + text::quote(serviceCategory));
  }
  return fail("invalid tax type: " + text::quote(type));
}

Result<TaxBasis> DeriveTaxBasis(std::string_view zone, std::string_view taxCategory, std::string_view taxType,
                                std::string_view serviceCategory) {
  TaxBasis basis;
  basis.Zone = zone.empty() ? "FTZ" : std::string(zone);
  // With a type set, taxCategory is not read at all and nothing is validated here, so an unknown
  // type such as "goods" passes through and fails in ResolveTax.
  if (!taxType.empty()) {
    basis.Type = taxType;
    basis.ServiceCategory = serviceCategory;
    return basis;
  }
  if (basis.Zone == "FTZ") {
    if (!taxCategory.empty()) return fail("FTZ must not have a tax category");
    basis.Type = "Goods";
    // Kept rather than dropped, so that a stray "Construction" on goods reaches ResolveTax and is
    // refused there.
    basis.ServiceCategory = serviceCategory;
    return basis;
  }
  // Any zone other than exactly "FTZ" gets here, misspelled ones included.
  if (taxCategory == "SupplyOnly") {
    basis.Type = "Goods";
  } else if (taxCategory == "SupplyInstall") {
    basis.Type = "Services";
    basis.ServiceCategory = "NonConstruction";
  } else if (taxCategory == "SupplyInstallConstruction") {
    basis.Type = "Services";
    basis.ServiceCategory = "Construction";
  } else {
    return fail("invalid tax category: " + text::quote(taxCategory));
  }
  return basis;
}

}  // namespace kivo::backend
