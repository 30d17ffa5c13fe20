#include "server/quotation_rows.h"

#include <gtest/gtest.h>

#include "base/record.h"

namespace kivo::server {
namespace {

TEST(QuotationListJSONTest, WritesTheCodecsOwnBytes) {
  auto summary = [](std::string subject, std::string currency, std::int64_t total) {
    store::QuotationSummary s;
    s.CreatedAt = Time::from_unix_micros(1767225600123456LL);
    s.QuoteNumber = "1505260001";
    s.CustomerName = "PT \"Kutip\" \\ Niaga";
    s.Subject = std::move(subject);
    s.Currency = std::move(currency);
    s.ID = 42;
    s.GrandTotal = total;
    s.RevisionNumber = 3;
    return s;
  };
  const std::vector<std::vector<store::QuotationSummary>> cases = {
      {},
      {summary("Pump", "IDR", 1234567)},
      {summary("line\nbreak\ttab\r\b\f", "", -5), summary("ctl \x01\x1f\x7f end", "USD", 0)},
      {summary("Rp ✓ 日本語 é", "SGD", 9007199254740991)},
      {summary("broken \xff\xfe utf-8", "IDR", 1)},  // handed to the codec, which replaces it
      // Only the broken row goes through the codec; the rows around it are written directly.
      {summary("Pump", "IDR", 7), summary("broken \xc3", "", 8), summary("Valve", "USD", 9)},
  };
  for (const auto& list : cases) {
    apicontract::QuotationListResponse reply;
    for (const store::QuotationSummary& s : list) reply.Quotations.push_back(SummaryRow(s));
    EXPECT_EQ(QuotationListJSON(list), to_wire_json(reply));
  }
}

}  // namespace
}  // namespace kivo::server
