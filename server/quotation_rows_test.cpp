#include "server/quotation_rows.h"

#include <gtest/gtest.h>

#include "base/record.h"

namespace kivo::server {
namespace {

store::QuotationSummaryView viewOf(const store::QuotationSummary& s) {
  return {s.ID, s.QuoteNumber, s.RevisionNumber, s.CustomerName, s.Subject, s.CreatedAt, s.GrandTotal, s.Currency};
}

// The transport's side of a reply, kept whole; it notes how much had been handed on at each flush.
struct Kept final : ReplyWriter {
  std::string body;
  std::vector<std::size_t> flushed_at;
  bool drain(std::string_view bytes, bool flush) override {
    body.append(bytes);
    if (flush) flushed_at.push_back(body.size());
    return true;
  }
};

// The list as the record codec writes it.
std::string codecList(const std::vector<store::QuotationSummary>& list) {
  apicontract::QuotationListResponse reply;
  for (const store::QuotationSummary& s : list) reply.Quotations.push_back(SummaryRow(s));
  return to_wire_json(reply);
}

TEST(QuotationListWriterTest, WritesTheCodecsOwnBytes) {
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
    Kept out;
    QuotationListWriter writer;
    for (const store::QuotationSummary& s : list) writer.Add(viewOf(s), out);
    EXPECT_TRUE(writer.Finish(out));
    EXPECT_EQ(out.body, codecList(list));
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

// Rows written past the writer's buffer, flushed now and then as the route flushes after each
// batch: every flush hands on all that was written before it (nothing waits in the buffer), and
// the pieces make the whole list.
TEST(QuotationListWriterTest, EachFlushHandsOnEverythingWrittenBeforeIt) {
  struct Case {
    int rows;
    int flush_every;  // rows between flushes
  };
  for (const Case& c : std::vector<Case>{{0, 1}, {1, 1}, {5, 2}, {1000, 7}, {1000, 400}, {3000, 3000}}) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, a flush every " << c.flush_every);
    std::vector<store::QuotationSummary> all;
    Kept out;
    QuotationListWriter writer;
    std::vector<std::size_t> written;  // the bytes of the list up to each flush
    for (int i = 0; i < c.rows; ++i) {
      all.push_back(listed(c.rows - i));
      writer.Add(viewOf(all.back()), out);
      if ((i + 1) % c.flush_every == 0) {
        ASSERT_TRUE(out.flush());
        written.push_back(codecList(all).size() - 2);  // all but the list's close
      }
    }
    EXPECT_TRUE(writer.Finish(out));
    written.push_back(codecList(all).size());
    EXPECT_EQ(out.body, codecList(all));
    EXPECT_EQ(out.flushed_at, written);
  }
}

}  // namespace
}  // namespace kivo::server
