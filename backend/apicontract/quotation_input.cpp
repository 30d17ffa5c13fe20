/*
 * Lists the members of the quotation form, from the whole form down through its lines and parts to
 * their details, for the record code that turns them into JSON and back. A member added to one of
 * the structs needs its entry here too.
 */
#include "backend/apicontract/quotation_input.h"

namespace kivo::apicontract {

// No entry in these lists has an omit flag or a wire name of its own. ExportRequest marks the
// whole form kMemberKeys, so renaming a member changes a JSON key.
KIVO_RECORD_FIELDS(QuotationSubSubItemInput, KIVO_F(Description))
KIVO_RECORD_FIELDS(QuotationSubItemInput, KIVO_F(Description), KIVO_F(UoM), KIVO_F(UnitCost), KIVO_F(Qty),
                   KIVO_F(MarginPercent), KIVO_F(DiscountPercent), KIVO_F(DiscountEnabled), KIVO_F(MarginEnabled),
                   KIVO_F(SubSubItems))
KIVO_RECORD_FIELDS(QuotationItemInput, KIVO_F(Description), KIVO_F(UoM), KIVO_F(SubItems), KIVO_F(UnitPrice),
                   KIVO_F(Qty), KIVO_F(MarginPercent), KIVO_F(DiscountPercent), KIVO_F(DiscountEnabled),
                   KIVO_F(MarginEnabled), KIVO_F(ShowSubPrices))
KIVO_RECORD_FIELDS(QuotationInput, KIVO_F(Incoterm), KIVO_F(Subject), KIVO_F(RecipientName), KIVO_F(Note),
                   KIVO_F(TaxZone), KIVO_F(TaxCategory), KIVO_F(TaxType), KIVO_F(ServiceCategory), KIVO_F(Items),
                   KIVO_F(DiscountPercent), KIVO_F(PaymentTerm), KIVO_F(LeadTimeYears), KIVO_F(LeadTimeMonths),
                   KIVO_F(LeadTimeWeeks), KIVO_F(LeadTimeDays), KIVO_F(CustomerID), KIVO_F(Validity))

}  // namespace kivo::apicontract
