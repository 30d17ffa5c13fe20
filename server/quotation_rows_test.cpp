#include "server/quotation_rows.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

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

store::QuotationSummary listed(std::int64_t id) {
  store::QuotationSummary s;
  s.ID = id;
  s.CreatedAt = Time::from_unix_micros(1767225600123456LL + id);
  s.QuoteNumber = "15052600" + std::to_string(id);
  s.CustomerName = "PT Niaga " + std::to_string(id);
  s.Subject = id % 3 == 0 ? "Pump \"A\"" : "Valve";
  s.Currency = id % 2 == 0 ? "USD" : "IDR";
  s.GrandTotal = 1000 * id;
  s.RevisionNumber = static_cast<std::int16_t>(id % 4);
  return s;
}

// A part of the list handing over its batches as a reader does, or failing at one of them.
struct FakePart {
  std::vector<std::vector<store::QuotationSummary>> batches;  // none: an empty part, one empty batch
  int fails_at = -1;
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  QuotationListPart part() const {
    return [batches = batches, fails_at = fails_at, calls = calls](
               const std::function<Result<void>(const store::QuotationSummaryView&)>& each) -> Result<bool> {
      const int i = (*calls)++;
      if (i == fails_at) return fail("the range's connection was lost");
      if (batches.empty()) return false;
      for (const store::QuotationSummary& s : batches.at(static_cast<std::size_t>(i)))
        TRY(each(store::QuotationSummaryView{s.ID, s.QuoteNumber, s.RevisionNumber, s.CustomerName, s.Subject,
                                             s.CreatedAt, s.GrandTotal, s.Currency}));
      return i + 1 < static_cast<int>(batches.size());
    };
  }
};

// Parts of sizes given batch by batch, ids counting down across them as the list does.
std::vector<FakePart> partsOf(const std::vector<std::vector<int>>& sizes, std::vector<store::QuotationSummary>& all) {
  std::int64_t id = 1000;
  std::vector<FakePart> parts;
  for (const auto& batchSizes : sizes) {
    FakePart part;
    for (int n : batchSizes) {
      auto& batch = part.batches.emplace_back();
      for (int i = 0; i < n; ++i) all.push_back(batch.emplace_back(listed(id--)));
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// However the list falls into parts and batches (parts empty at the start, in the middle, at the
// end, all of them), the reply is the bytes of the whole list written at once.
TEST(QuotationListJSONTest, PartsWrittenApartMakeTheWholeList) {
  const std::vector<std::vector<std::vector<int>>> cases = {
      {},
      {{}},
      {{}, {}, {}},
      {{3}},
      {{2, 2, 1}},
      {{2, 2}, {2, 2}, {2, 1}, {1}},
      {{}, {3}, {2, 2}},
      {{3, 1}, {}, {2}},
      {{1}, {2}, {}},
      {{}, {}, {1}},
      {{0}, {1, 0}, {0}},  // batches with no rows, as the last round trip of a batch-sized list
      {{400, 400}, {10000, 10000, 5000}, {1}},  // a later part larger than a piece of the reply
  };
  for (const auto& sizes : cases) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    std::vector<store::QuotationSummary> all;
    std::vector<QuotationListPart> parts;
    for (const FakePart& p : partsOf(sizes, all)) parts.push_back(p.part());
    std::string body;
    int pieces = 0;
    EXPECT_TRUE(WriteQuotationList(parts, [&](std::string_view piece) {
      body.append(piece);
      ++pieces;
      return true;
    }, 2));
    EXPECT_EQ(body, QuotationListJSON(all));
    EXPECT_GE(pieces, 1);
  }
}

// A part that fails, or a client that goes, stops the reply short of its end: what went out is
// never a list that reads as whole. Every part's thread has ended by the time the call returns.
TEST(QuotationListJSONTest, AFailedPartOrAGoneClientCutsTheReplyShort) {
  struct Case {
    std::string name;
    int failing_part;   // -1: none
    int refuse_after;   // pieces the client takes; -1: all
  };
  const std::vector<Case> cases = {
      {"first part fails", 0, -1},
      {"middle part fails", 1, -1},
      {"last part fails", 2, -1},
      {"client gone after the first piece", -1, 1},
      {"client gone while the later parts are sent", -1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<store::QuotationSummary> all;
    std::vector<FakePart> fakes = partsOf({{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, all);
    if (c.failing_part >= 0) fakes[static_cast<std::size_t>(c.failing_part)].fails_at = 1;
    std::vector<QuotationListPart> parts;
    for (const FakePart& p : fakes) parts.push_back(p.part());
    std::string body;
    int pieces = 0;
    EXPECT_FALSE(WriteQuotationList(parts, [&](std::string_view piece) {
      if (c.refuse_after >= 0 && pieces >= c.refuse_after) return false;
      body.append(piece);
      ++pieces;
      return true;
    }, 2));
    EXPECT_FALSE(body.ends_with("]}")) << body;
    EXPECT_TRUE(QuotationListJSON(all).starts_with(body));
    // No thread reads on: the parts are asked no further.
    std::vector<int> calls;
    for (const FakePart& p : fakes) calls.push_back(*p.calls);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (std::size_t i = 0; i < fakes.size(); ++i) EXPECT_EQ(*fakes[i].calls, calls[i]);
  }
}

}  // namespace
}  // namespace kivo::server
