/*
 * Supplies what a template preview needs without real data: a fixed quotation input, the base
 * address for verification links and a check on the colours to try. The two small builders turn a
 * percentage into a value plus an on/off switch, and templateSampleInput assembles their results
 * in a fixed order. The address comes from the configured service client when there is one, while
 * the colour check looks at its arguments alone.
 */
#include "backend/template_preview.h"

#include "backend/apiconfig.h"
#include "base/text.h"

namespace kivo::backend {
namespace {

// Where the public verification page lives when no service is configured.
constexpr std::string_view kDefaultVerifyBase = "https://verify.talvo.co.id";

// Margin and discount default to 0, so a plain row passes neither. A discount without a margin
// needs an explicit 0 first: the arguments 4750000, 6, 0, 10 mean price, quantity, no margin and a
// 10 percent discount.
QuotationItemInput line(std::string description, std::string unit, std::uint64_t price, std::uint32_t qty,
                        std::uint16_t margin = 0, std::uint16_t discount = 0) {
  QuotationItemInput item;
  item.Description = std::move(description);
  item.UoM = std::move(unit);
  item.UnitPrice = price;
  item.Qty = qty;
  item.MarginPercent = margin;
  // The switch follows from the percentage, so a row can't carry a margin that is set but
  // disabled.
  item.MarginEnabled = margin > 0;
  item.DiscountPercent = discount;
  item.DiscountEnabled = discount > 0;
  return item;
}

// Sub-items have a fixed quantity of 1 and take a cost rather than a price. Each detail string
// becomes a third-level entry below the sub-item.
QuotationSubItemInput part(std::string description, std::string unit, std::uint64_t cost, std::uint16_t margin,
                           std::vector<std::string> details = {}) {
  QuotationSubItemInput p;
  p.Description = std::move(description);
  p.UoM = std::move(unit);
  p.UnitCost = cost;
  p.Qty = 1;
  p.MarginPercent = margin;
  p.MarginEnabled = margin > 0;
  for (std::string& d : details) p.SubSubItems.push_back({std::move(d)});
  return p;
}

}  // namespace

// Only the customer code varies; the rest is constant. The tests address rows by index, with the
// two grouped items at 4 and 12, so inserting or moving a row means updating them too.
QuotationInput templateSampleInput(std::uint8_t customerCode) {
  QuotationInput in;
  in.Incoterm = "DAP";
  in.Subject = "Sample air-conditioning works for template preview";
  in.RecipientName = "Sample Recipient";
  in.TaxZone = "NonFTZ";
  in.TaxType = "Goods";
  in.PaymentTerm = 30;
  in.LeadTimeMonths = 1;
  in.LeadTimeWeeks = 2;
  in.Validity = 30;
  in.CustomerID = customerCode;

  QuotationItemInput overhaul = line("Overhaul of air handling unit AHU-2 at production hall:", "Lot", 24800000, 1);
  overhaul.SubItems = {
      part("Supply and fit replacement blower motor 15HP", "EA", 8400000, 20,
           {"Alignment and vibration testing after fit-off", "Disposal of the removed motor"}),
      part("Replace filter bank and clean drain pan", "LS", 3900000, 30),
      part("Belt drive set and pulley alignment", "LS", 2150000, 0)};
  QuotationItemInput makeUp = line("Supply and install fresh-air make-up system at canteen:", "Lot", 31200000, 1);
  // This group turns sub-item prices on while the overhaul group leaves them off, so one sample
  // covers both layouts.
  makeUp.ShowSubPrices = true;
  makeUp.SubItems = {part("Make-up air unit 5,000 CMH with pre-filter", "EA", 14800000, 18),
                     part("Spiral ductwork with hangers and diffusers", "LS", 9300000, 22,
                          {"Fire damper at kitchen wall penetration"}),
                     part("Electrical starter panel and control wiring", "LS", 4100000, 0),
                     part("Testing, adjusting and balancing with report", "LS", 2200000, 0)};

  // Both groups must be complete by now, because the list takes copies and later changes to the
  // locals would not reach it.
  in.Items = {
      line("Supply and install split-wall air conditioning units at administration block level 3", "Lot", 18500000, 2, 20),
      line("Quarterly preventive maintenance for chiller plant including coil cleaning and controls check", "Month",
           4750000, 6, 0, 10),
      line("Replacement of chilled-water pump seals and bearings", "set", 6200000, 3),
      line("Thermal insulation repair for exposed chilled-water piping at roof level", "m2", 385000, 40, 35),
      overhaul,
      line("Supply of copper refrigerant piping with fittings for VRF extension", "meter", 265000, 120, 25),
      line("Nitrogen pressure test and vacuum evacuation of extended refrigerant circuit", "LS", 3400000, 1),
      line("Commissioning and performance report for VRF extension", "LS", 2800000, 1, 0, 5),
      line("Annual service contract for toilet exhaust fans across three blocks", "Year", 12600000, 1),
      line("Emergency call-out labour for after-hours breakdown response", "Hour", 450000, 24, 40),
      line("Supply and replace exhaust fan belt guards and safety mesh", "Pc", 175000, 36),
      line("Duct static pressure rebalancing after AHU-2 overhaul", "Day", 1900000, 4),
      makeUp,
      line("Training session for building maintenance crew on new control panels", "Day", 2500000, 2),
      line("Spare filter set for make-up air unit first-year operation", "set", 1150000, 4, 30),
  };
  return in;
}

std::string sampleVerifyBase() {
  std::string base;
  // A failed lookup is not reported: base stays empty and the default is returned below. Trailing
  // slashes are removed first, so an address made of slashes alone also ends up at the default.
  if (auto client = api()) base = (*client)->BaseURL();
  while (base.ends_with('/')) base.pop_back();
  return base.empty() ? std::string(kDefaultVerifyBase) : base;
}

// Blank input is accepted, and surrounding space is ignored: " #abcdef " passes. "#FFF" fails on
// length, since the short form is not supported. The error quotes the value as given, before
// trimming.
Result<void> checkSampleColour(std::string_view role, std::string_view value) {
  std::string_view v = text::trim_unicode_space(value);
  bool ok = v.empty();
  if (v.size() == 7 && v[0] == '#') {
    ok = true;
    // The cast matters because isxdigit is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char c : v.substr(1)) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
  }
  if (ok) return {};
  return fail("template sample: " + std::string(role) + " colour " + text::quote(value) + " is not a #RRGGBB colour");
}

}  // namespace kivo::backend
