/*
 * Computes purchase order amounts in whole minor units and picks the PPN rate that a set of tax
 * fields implies. CalculatePurchaseOrder works out gross, discount and net for each line, sums the
 * nets, then adds PPN on that sum. Products are formed in 128 bits by poMulDiv, and poCheckedInt64
 * turns a result outside the amount range into an error before it is narrowed. The first failed
 * check ends the calculation, so no partial result is returned. PurchaseOrderPPNBps stands apart:
 * the calculation takes its rate as input and does not derive it.
 */
#include "backend/store/po_calc.h"

#include "base/text.h"

namespace kivo::store {
namespace {

std::string lineText(std::size_t n, std::string_view what) {
  return "line " + std::to_string(n) + " " + std::string(what);
}

}  // namespace

// The range is symmetric and includes both ends; figure only names the amount in the error text.
Result<std::int64_t> poCheckedInt64(__int128 exact, std::string_view figure) {
  if (exact < -static_cast<__int128>(kPurchaseOrderAmountMax) || exact > kPurchaseOrderAmountMax)
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid,
                            std::string(figure) + " exceeds the supported amount range"));
  return static_cast<std::int64_t>(exact);
}

// Division truncates toward zero unless roundHalfAway is set: 15000 × 333 / 10000 is 499.5, giving
// 499 without it and 500 with it.
Result<std::int64_t> poMulDiv(std::int64_t a, std::int64_t b, std::int64_t denominator, bool roundHalfAway) {
  if (denominator <= 0) return fail("non-positive denominator");
  // Two 64-bit factors need at most 127 bits, so the product and quotient are exact in 128.
  const __int128 product = static_cast<__int128>(a) * b;
  __int128 quotient = product / denominator;
  const __int128 remainder = product % denominator;
  if (roundHalfAway) {
    const __int128 twice = 2 * (remainder < 0 ? -remainder : remainder);
    // The direction comes from the product because the quotient may already be 0: -1 / 2 truncates
    // to 0 and must round to -1.
    if (twice >= denominator) quotient += product < 0 ? -1 : 1;
  }
  return poCheckedInt64(quotient, "amount");
}

Result<PurchaseOrderCalculation> CalculatePurchaseOrder(const PurchaseOrderCalculationInput& input) {
  // Read as unsigned so that negative rates land above the bound too.
  if (static_cast<std::uint16_t>(input.PpnBps) > static_cast<std::uint16_t>(kPurchaseOrderPPNBpsMax))
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "PPN rate must be between 0 and 10000 basis points"));

  PurchaseOrderCalculation out;
  out.Lines.reserve(input.Lines.size());
  // Each net is within 2^53, so the exact running sum fits 128 bits for any line count.
  __int128 subtotal = 0;
  for (std::size_t i = 0; i < input.Lines.size(); ++i) {
    const PurchaseOrderCalcLine& in = input.Lines[i];
    const std::size_t n = i + 1;
    if (in.QuantityScaled <= 0)
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, lineText(n, "quantity must be positive")));
    if (in.QuantityScaled > kPurchaseOrderAmountMax)
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, lineText(n, "quantity exceeds the supported amount range")));
    if (in.UnitPriceMinor < 0)
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, lineText(n, "unit price must not be negative")));
    if (in.UnitPriceMinor > kPurchaseOrderAmountMax)
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid,
                              lineText(n, "unit price exceeds the supported amount range")));
    // Checked whether or not the discount is on, and as unsigned so negatives fail too.
    if (static_cast<std::uint16_t>(in.DiscountPercent) > 100)
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, lineText(n, "discount must be between 0 and 100 percent")));

    // The scale takes the quantity's four decimals out again, and a half unit rounds up here since
    // neither factor is negative.
    auto gross = poMulDiv(in.QuantityScaled, in.UnitPriceMinor, kPurchaseOrderQuantityScale, true);
    if (!gross) return fail(wrap(lineText(n, "gross"), gross.error()));
    std::int64_t discount = 0;
    // With the switch off the percent is still kept on the output line but takes nothing off. The
    // discount truncates, in favour of the net: 3 percent of 333 is 9.99, so 9 comes off and 324
    // remains.
    if (in.DiscountEnabled && in.DiscountPercent > 0) {
      auto d = TRY_WRAP(lineText(n, "discount"), poMulDiv(*gross, in.DiscountPercent, 100, false));
      discount = d;
    }

    // Starts from a copy of the input line, so any gross, discount or net it arrived with is
    // overwritten.
    PurchaseOrderCalcLine line = in;
    line.GrossMinor = *gross;
    line.DiscountMinor = discount;
    line.NetMinor = *gross - discount;
    subtotal += line.NetMinor;
    out.Lines.push_back(line);
  }

  // Lines that each fit can still add up to more than the range, so the sum is checked again
  // before PPN uses it.
  out.SubtotalMinor = TRY(poCheckedInt64(subtotal, "subtotal"));
  // PPN is taken once on the subtotal, not per line, and truncates: 999 at 1100 basis points is
  // 109.89, stored as 109.
  auto ppn = TRY_WRAP("PPN", poMulDiv(out.SubtotalMinor, input.PpnBps, 10000, false));
  out.PpnMinor = ppn;
  out.GrandTotalMinor =
      TRY(poCheckedInt64(static_cast<__int128>(out.SubtotalMinor) + out.PpnMinor, "grand total"));
  // Line discounts are already inside the nets, so nothing further comes off the subtotal.
  out.AfterDiscountMinor = out.SubtotalMinor;
  out.PpnBps = input.PpnBps;
  return out;
}

// A non-empty tax type decides together with the service category, and the legacy category is then
// ignored. Otherwise the legacy category is first translated into that pair, so both forms pass
// the same checks below.
Result<std::int16_t> PurchaseOrderPPNBps(std::string_view taxZone, std::string_view taxType,
                                         std::string_view serviceCategory, std::string_view taxCategory) {
  std::string_view type = taxType;
  std::string_view service = serviceCategory;
  // Orders written before the tax type existed carry only the zone and a legacy category.
  if (type.empty()) {
    if (taxZone == "FTZ") {
      if (!taxCategory.empty())
        return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "an FTZ purchase order must not carry a tax category"));
      type = "Goods";
    } else if (taxCategory == "SupplyOnly") {
      type = "Goods";
      // The legacy category decides alone here; a service value passed along with it would fail
      // the goods check below.
      service = "";
    } else if (taxCategory == "SupplyInstall") {
      type = "Services";
      service = "NonConstruction";
    } else if (taxCategory == "SupplyInstallConstruction") {
      type = "Services";
      service = "Construction";
    } else {
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid,
                              "a Non-FTZ purchase order needs a goods or services tax category"));
    }
  }
  // Must come before the rate is chosen: goods in any zone other than NonFTZ get 0, so a misspelt
  // zone would pass as untaxed.
  if (taxZone != "FTZ" && taxZone != "NonFTZ")
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "unknown tax zone " + text::quote(taxZone)));
  if (type == "Goods") {
    if (!service.empty())
      return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "goods must not carry a service category"));
    return taxZone == "NonFTZ" ? kPurchaseOrderGoodsPPNBps : std::int16_t{0};
  }
  if (type == "Services") {
    // Services never carry PPN, in either zone.
    if (service == "Construction" || service == "NonConstruction") return std::int16_t{0};
    return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "services need a service category"));
  }
  return fail(wrap_detail(ErrPurchaseOrderDraftInvalid, "unknown tax type " + text::quote(type)));
}

}  // namespace kivo::store
