// The archive list as the database sends it: a batch of rows at a time, each row read in place, for
// a caller that writes the list out as it comes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "backend/store/quotations/quotations.h"
#include "base/error.h"
#include "base/time.h"

namespace kivo::store {

// One quotation of the archive list: its newest revision that has totals. The texts point into the
// batch the row came in and last until the next batch is read.
struct QuotationSummaryView {
  std::int64_t ID = 0;
  std::string_view QuoteNumber;
  std::int16_t RevisionNumber = 0;
  std::string_view CustomerName;
  std::string_view Subject;
  Time CreatedAt;
  std::int64_t GrandTotal = 0;
  std::string_view Currency;

  // The row as a summary of its own, for a caller that keeps it past its batch.
  QuotationSummary owned() const;
};

// Newest quotation first. Open runs the statement and reads the first batch, so a database that is
// away or refuses fails there, before the caller has answered anything; the later batches are read
// ahead, on a thread of the reader's own, while the caller works through the one before.
class QuotationListReader {
 public:
  // batch_rows: the rows read per round trip. A batch is ~450 KiB of reply at the default, big
  // enough that a round trip per batch costs little and small enough that the three in hand (the
  // caller's, the one read ahead, the one being read) stay far below the list.
  static constexpr int kBatchRows = 2000;
  static Result<std::unique_ptr<QuotationListReader>> Open(const Store& store, const Context& ctx,
                                                           int batch_rows = kBatchRows);
  // The same list in ranges of quotations read at once, each on a connection of its own and all
  // under one snapshot, newest range first: read one after the other they are the list Open reads.
  // A list of a few batches, or a pool with no connection to spare at the moment, gets one range;
  // a larger one up to most_ranges. Every range's statement has started when this answers, and the
  // first range's first batch is in, as with Open.
  static Result<std::vector<std::unique_ptr<QuotationListReader>>> OpenRanges(const Store& store, const Context& ctx,
                                                                              int most_ranges,
                                                                              int batch_rows = kBatchRows);
  // The ranges a large list is read in: one per hardware thread, at most four.
  static int DefaultRanges();
  ~QuotationListReader();
  QuotationListReader(const QuotationListReader&) = delete;
  QuotationListReader& operator=(const QuotationListReader&) = delete;

  // Hands each row of the next batch to each; false once the list is done. A failure of each stops
  // the read and comes back unchanged.
  Result<bool> Next(const std::function<Result<void>(const QuotationSummaryView&)>& each);

  struct State;

 private:
  explicit QuotationListReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kivo::store
