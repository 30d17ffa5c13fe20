// The archive's store records as the wire rows the host reads, with the amounts the server formats
// in the quotation's currency, and the name the drafts list gives a draft.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/quotations.h"
#include "backend/store/quotations/drafts.h"
#include "backend/store/quotations/quotation_archive.h"
#include "backend/store/quotations/quotations.h"
#include "base/error.h"

namespace kivo::server {

// The store's summary with its grand total formatted in the quotation's currency.
apicontract::ArchivedQuotationSummary SummaryRow(const store::QuotationSummary& summary);
// {"quotations": [...]} of the archive list, the same bytes as encoding QuotationListResponse.
std::string QuotationListJSON(const std::vector<store::QuotationSummary>& list);
// The same reply written a row at a time, as the store hands the rows over; a caller that sends the
// list as it goes takes what is written so far after each batch.
class QuotationListWriter {
 public:
  explicit QuotationListWriter(std::size_t expected_rows = 0);
  // Rows alone, comma between them, without the list's opening or close: a part of the list
  // written apart from its start.
  struct RowsOnly {};
  QuotationListWriter(std::size_t expected_rows, RowsOnly);
  void add(const store::QuotationSummary& summary);
  void add(const store::QuotationSummaryView& summary);
  // What was written since the last clear_written (or the start).
  std::string_view written() const { return out_; }
  // Forgets what was written, keeping the buffer for the rows to come.
  void clear_written() { out_.clear(); }
  // Closes the list: what is left to write, the whole reply when nothing was cleared.
  std::string finish() &&;
  // No row was added.
  bool empty() const { return first_; }

 private:
  std::string out_;
  bool first_ = true;
};

// One part of the archive list: hands the rows of its next batch to each and answers whether more
// follow (a store::QuotationListReader's Next).
using QuotationListPart =
    std::function<Result<bool>(const std::function<Result<void>(const store::QuotationSummaryView&)>&)>;
// Writes the reply of the list made of parts (newest first) through write, the same bytes as
// writing their rows one after the other. The first part goes out as its rows come; each later one
// is written out meanwhile by a thread of its own into an unnamed temporary file and sent once the
// parts before it are. False once a part fails or write refuses: the reply stops there, cut short.
// Every thread has ended when it returns.
bool WriteQuotationList(const std::vector<QuotationListPart>& parts, const std::function<bool(std::string_view)>& write,
                        std::size_t batch_rows);

apicontract::QuotationDetail DetailRow(const store::QuotationRecord& record);
// What the drafts list names a draft by: its label, else its subject, else "Untitled draft".
std::string DraftDisplayName(std::string_view label, std::string_view subject);

}  // namespace kivo::server
