// The repair generation's builder: what three stages of comparison leave as resolved items and
// line identities.
#include <gtest/gtest.h>

#include "backend/store/purchase_orders/po_reconciliation_repair.h"

namespace kivo::store {
namespace {

// Lines from here differ in id, quotation match and price alone; description, unit and quantity
// are those of the source line in baseInput. An empty clientKey leaves ClientKey unset, not set to
// empty text.
PurchaseOrderItem poLine(std::int64_t id, std::optional<std::int64_t> itemNo, std::int64_t price,
                         std::string clientKey = "") {
  PurchaseOrderItem l;
  l.ID = id;
  l.QuotationItemNo = itemNo;
  l.Description = "Pump";
  l.QuantityScaled = 20000;
  l.UoM = "unit";
  l.UnitPriceMinor = price;
  if (!clientKey.empty()) l.ClientKey = std::move(clientKey);
  return l;
}

RepairSeedInput baseInput() {
  RepairSeedInput in;
  PurchaseOrderSourceLine s;
  s.QuotationItemNo = 1;
  s.Description = "Pump";
  s.UoM = "unit";
  s.QuantityScaled = 20000;
  s.UnitPriceMinor = 1200;
  in.Source.Lines = {s};
  in.Source.TaxZone = "NonFTZ";
  in.Source.TaxType = "Goods";
  in.Before.TaxZone = "NonFTZ";
  in.Before.TaxType = "Goods";
  in.Before.Items = {poLine(7, 1, 1200)};
  in.Submitted = {poLine(7, 1, 1200)};
  in.Stored = {poLine(7, 1, 1200)};
  // Row 7 is already known under a client key, which is why the expected item keys read
  // client:first-key and not id:7.
  in.LatestIdentities = {{"client:first-key", 7, false}};
  in.ActorID = 1;
  return in;
}

// Writes one "key=resolution/number of events" per item with a space after it, in the seed's own
// order, so comparing the text also checks the order. An item without a resolution shows nothing
// after the equals sign.
std::string summary(const RepairSeed& seed) {
  std::string out;
  for (const auto& item : seed.Items)
    out += item.Key + "=" + item.Resolution.value_or("") + "/" + std::to_string(item.History.size()) + " ";
  return out;
}

TEST(RepairSeed, ResolutionsByScenario) {
  struct Case {
    const char* name;
    std::function<void(RepairSeedInput&)> edit;
    const char* items;
  } cases[] = {
      {"nothing differs", [](auto&) {}, "link:taxBasis=used_quotation/1 "},
      {"difference gone, quotation chosen",
       [](auto& in) {
         // Before has 1000 against the source's 1200 while the later stages have 1200. The
         // decision names the source line, 1, but the resulting item is keyed by the line's
         // identity.
         in.Before.Items[0].UnitPriceMinor = 1000;
         in.Decisions = {{"line:1:unitPrice", "quotation"}};
       },
       "line:client:first-key:unitPrice=used_quotation/2 link:taxBasis=used_quotation/1 "},
      {"difference gone, no choice",
       [](auto& in) { in.Before.Items[0].UnitPriceMinor = 1000; },
       "line:client:first-key:unitPrice=values_now_match/2 link:taxBasis=used_quotation/1 "},
      {"difference kept in every stage",
       [](auto& in) {
         // With 1000 in all three stages the difference is still there at the end, so the choice
         // of "po" resolves it as kept_po.
         for (auto* l : {&in.Before.Items[0], &in.Submitted[0], &in.Stored[0]}) l->UnitPriceMinor = 1000;
         in.Decisions = {{"line:1:unitPrice", "po"}};
       },
       "line:client:first-key:unitPrice=kept_po/2 link:taxBasis=used_quotation/1 "},
      {"line removed, new unmatched line acknowledged",
       [](auto& in) {
         in.Before.Items[0].UnitPriceMinor = 1000;
         in.Submitted = {poLine(0, std::nullopt, 5)};
         in.Stored = {poLine(8, std::nullopt, 5)};
         in.Removed = {7};
         in.AcknowledgedMissing = {" 1 "};
         in.AcknowledgedExtra = {1};
       },
       "line:client:first-key:unitPrice=line_removed/2 source:1:match=acknowledged_missing/2 "
       "line:id:0:match=acknowledged_extra/2 link:taxBasis=used_quotation/1 "},
      {"unmatched before, matched at the end",
       [](auto& in) { in.Before.Items[0].QuotationItemNo = std::nullopt; },
       "source:1:match=match_corrected/2 line:client:first-key:match=match_corrected/2 "
       "link:taxBasis=used_quotation/1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepairSeedInput in = baseInput();
    c.edit(in);
    auto seed = buildRepairReconciliationSeed(in);
    ASSERT_TRUE(seed) << seed.error().text();
    EXPECT_EQ(summary(*seed), c.items);
  }
}

TEST(RepairSeed, IdentitiesKeepLatestKeysAndMarkRemovedRows) {
  RepairSeedInput in = baseInput();
  in.Submitted = {poLine(0, 1, 1200)};
  in.Stored = {poLine(9, 1, 1200)};
  in.Removed = {7};
  auto seed = buildRepairReconciliationSeed(in);
  ASSERT_TRUE(seed) << seed.error().text();
  // The new row 9 has no earlier key and becomes id:9. Row 7 keeps its client key and is marked
  // removed, after the live row.
  const std::vector<POReconciliationLineIdentity> want{{"id:9", 9, false}, {"client:first-key", 7, true}};
  EXPECT_EQ(seed->Identities, want);
}

TEST(RepairSeed, Refusals) {
  RepairSeedInput undecided = baseInput();
  // Submitted differs from the source, 1000 against 1200, and Decisions is empty.
  undecided.Submitted[0].UnitPriceMinor = 1000;
  auto r = buildRepairReconciliationSeed(undecided);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is(r.error(), ErrPurchaseOrderDifferencesUnresolved));
  EXPECT_NE(r.error().text().find(R"("line:client:first-key:unitPrice" has no decision)"), std::string::npos);

  // The old reference met a quotation line with other values; the administrator left the line unmatched.
  RepairSeedInput unmatched = baseInput();
  unmatched.Before.Items[0].UnitPriceMinor = 1000;
  unmatched.Submitted[0].QuotationItemNo = std::nullopt;
  // Both sides of the broken match are acknowledged, so the refusal that remains is about the
  // price difference found in Before.
  unmatched.AcknowledgedMissing = {"1"};
  unmatched.AcknowledgedExtra = {1};
  r = buildRepairReconciliationSeed(unmatched);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), R"(source line is missing for "line:unitPrice")");

  // A line key needs a number as its second part and a field as its third: "x" fails the first
  // rule and "line:3" the second.
  EXPECT_EQ(splitReviewDifferenceKey("line:x:quantity").error().text(), R"(unexpected review line in "line:x:quantity")");
  EXPECT_EQ(splitReviewDifferenceKey("line:3").error().text(), R"(unexpected review key "line:3")");
}

}  // namespace
}  // namespace kivo::store
