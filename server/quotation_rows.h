// The archive's store records as the wire rows the host reads, with the amounts the server formats
// in the quotation's currency, and the name the drafts list gives a draft.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/quotations.h"
#include "backend/store/quotations/drafts.h"
#include "backend/store/quotations/quotation_archive.h"
#include "backend/store/quotations/quotations.h"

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
  void add(const store::QuotationSummary& summary);
  void add(const store::QuotationSummaryView& summary);
  // What was written since the last clear_written (or the start).
  std::string_view written() const { return out_; }
  // Forgets what was written, keeping the buffer for the rows to come.
  void clear_written() { out_.clear(); }
  // Closes the list: what is left to write, the whole reply when nothing was cleared.
  std::string finish() &&;

 private:
  std::string out_;
  bool first_ = true;
};
apicontract::QuotationDetail DetailRow(const store::QuotationRecord& record);
// What the drafts list names a draft by: its label, else its subject, else "Untitled draft".
std::string DraftDisplayName(std::string_view label, std::string_view subject);

}  // namespace kivo::server
