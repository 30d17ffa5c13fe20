// The Indonesian tax treatment of a quotation: PPN on goods outside the free-trade zone, PPh22
// withholding on services, nothing on free-trade-zone goods.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::backend {

// Display labels of the four treatments.
inline constexpr std::string_view kTaxLabelGoodsFTZ = "Goods - FTZ (0%)";
inline constexpr std::string_view kTaxLabelGoodsNonFTZ = "Goods - PPN 11%";
inline constexpr std::string_view kTaxLabelServicesNonConstruction = "Services - Non-construction 2% PPh22";
inline constexpr std::string_view kTaxLabelServicesConstruction = "Services - Construction 1.75% PPh22";

// Rates in basis points.
inline constexpr std::uint16_t kPPNRateBps = 1100;
inline constexpr std::uint16_t kPPh22NonConstructionBps = 200;
inline constexpr std::uint16_t kPPh22ConstructionBps = 175;

struct TaxTreatment {
  std::uint16_t PPNRate = 0;    // basis points
  std::uint16_t PPh22Rate = 0;  // basis points; one of the two rates is always 0
  std::string Label;
  bool operator==(const TaxTreatment&) const = default;
};

// Checks the zone/type/category combination (exact, case-sensitive) and gives its rates and label.
Result<TaxTreatment> ResolveTax(std::string_view zone, std::string_view type, std::string_view serviceCategory);

// The tax basis a quotation is priced under, after the older single category has been mapped.
struct TaxBasis {
  std::string Zone;             // an empty zone has become "FTZ"
  std::string Type;             // "Goods" or "Services", as sent or derived
  std::string ServiceCategory;  // as sent or derived
  bool operator==(const TaxBasis&) const = default;
};

// Derives the basis from what the editor sent. A set tax type wins; without one, the older
// category ("SupplyOnly", "SupplyInstall", "SupplyInstallConstruction") is mapped, except in the
// free-trade zone, where only goods exist and a category is refused. The result still has to pass
// ResolveTax.
Result<TaxBasis> DeriveTaxBasis(std::string_view zone, std::string_view taxCategory, std::string_view taxType,
                                std::string_view serviceCategory);

}  // namespace kivo::backend
