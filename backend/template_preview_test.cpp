/*
 * Pins the sample quotation's shape, proves that buildItems accepts it, and checks the colour rule
 * and the verification address. The second test swaps the process-wide service client, so its
 * steps depend on order and it ends by removing the client again.
 */
#include "backend/template_preview.h"

#include <gtest/gtest.h>

#include "backend/apiconfig.h"
#include "backend/builder.h"

namespace kivo::backend {
namespace {

TEST(TemplateSample, TheFixedQuotationPrices) {
  QuotationInput in = templateSampleInput(7);
  EXPECT_EQ(in.CustomerID, 7);
  ASSERT_EQ(in.Items.size(), 15u);
  EXPECT_EQ(in.Items[4].SubItems.size(), 3u);
  EXPECT_FALSE(in.Items[4].ShowSubPrices);
  EXPECT_EQ(in.Items[4].SubItems[0].SubSubItems.size(), 2u);
  EXPECT_EQ(in.Items[12].SubItems.size(), 4u);
  EXPECT_TRUE(in.Items[12].ShowSubPrices);
  // No sample row may use margin and discount together.
  for (const QuotationItemInput& item : in.Items) EXPECT_FALSE(item.MarginEnabled && item.DiscountEnabled);
  auto items = buildItems(in.Items, "IDR");
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(items->size(), 15u);
  // Row 1 is the maintenance row with a 10 percent discount, so the switch has to survive
  // buildItems.
  EXPECT_TRUE(items->at(1).DiscountEnabled);
}

TEST(TemplateSample, ColoursAndVerifyBase) {
  struct tc {
    const char* role;
    const char* value;
    const char* want;  // empty: accepted
  } cases[] = {
      {"deep", "#123456", ""},
      {"accent", "", ""},
      {"soft", "  ", ""},
      {"ink", " #abcdef ", ""},
      {"accent", "#12345G", "template sample: accent colour \"#12345G\" is not a #RRGGBB colour"},
      {"soft", "#FFF", "template sample: soft colour \"#FFF\" is not a #RRGGBB colour"},
  };
  for (const tc& c : cases) {
    auto r = checkSampleColour(c.role, c.value);
    // Success maps to an empty string, which lets one column describe both outcomes.
    EXPECT_EQ(r ? std::string() : r.error().text(), c.want) << c.value;
  }
  ConfigureAPI(nullptr);
  EXPECT_TRUE(sampleVerifyBase().starts_with("https://"));
  ConfigureAPI(apiclient::New("http://127.0.0.1:9/base//", [] { return std::string(); }));
  // Both trailing slashes go, but the path before them stays.
  EXPECT_EQ(sampleVerifyBase(), "http://127.0.0.1:9/base");
  ConfigureAPI(nullptr);
}

}  // namespace
}  // namespace kivo::backend
