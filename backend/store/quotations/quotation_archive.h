// The archive list as the database sends it: a batch of rows at a time, each row read in place, for
// a caller that writes the list out as it comes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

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

// The state of the archive: a number that every committed change of what the archive list shows
// moves up, in the change's own transaction, so that one number is one list. A restore leaves it
// above every number the archive had before. One read of one row, charged to the request's budget.
Result<std::int64_t> ReadArchiveState(const Store& store, const Context& ctx);

// Newest quotation first, each with its newest revision that has totals. Open runs the statement
// and reads the first batch, so a database that is away or refuses fails there, before the caller
// has answered anything; each later batch is asked for before the caller works through the one
// before, so the server reads it meanwhile. Next may be called from one thread after another.
// The whole list is read in one snapshot, which also reads the archive's state: the list handed
// over is the list of state().
// A restore replaced the archive while a list's read was being opened, again and again.
inline const Error ErrArchiveReplaced{"the archive was replaced while its list was read"};

class QuotationListReader {
 public:
  // batch_rows: the rows read per round trip. A batch is ~450 KiB of reply at the default, big
  // enough that a round trip per batch costs little and small enough that the two in hand (the
  // caller's and the one on its way) stay far below the list.
  static constexpr int kBatchRows = 2000;
  static Result<std::unique_ptr<QuotationListReader>> Open(const Store& store, const Context& ctx,
                                                           int batch_rows = kBatchRows);
  ~QuotationListReader();
  QuotationListReader(const QuotationListReader&) = delete;
  QuotationListReader& operator=(const QuotationListReader&) = delete;

  // Hands each row of the next batch to each; false once the list is done. A failure of each stops
  // the read and comes back unchanged.
  Result<bool> Next(const std::function<Result<void>(const QuotationSummaryView&)>& each);

  // The archive's state the list is read at (see ReadArchiveState).
  std::int64_t state() const;
  // How many rows the list has at that state.
  std::int64_t rows() const;

  // Runs pause (until it is replaced by an empty one) in every read between its state and its
  // cursor, where a restore's commit would have to fall to race it.
  static void PauseAfterStateForTesting(std::function<void()> pause);

  struct State;

 private:
  explicit QuotationListReader(std::unique_ptr<State> state);
  // nullptr when the snapshot and the tables its names find are not the same (a restore raced it).
  static Result<std::unique_ptr<QuotationListReader>> OpenOnce(const Store& store, const Context& ctx, int batch_rows);
  std::unique_ptr<State> state_;
};

// The list's statement over the quoted schema, for a look at its plan.
std::string QuotationListSQL(const std::string& quotedSchema);

}  // namespace kivo::store
