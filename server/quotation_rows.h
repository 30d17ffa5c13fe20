// The archive's store records as the wire rows the host reads, with the amounts the server formats
// in the quotation's currency, and the name the drafts list gives a draft.
#pragma once

#include <string>
#include <string_view>

#include "backend/apicontract/quotations.h"
#include "backend/store/quotations/drafts.h"
#include "backend/store/quotations/quotation_archive.h"
#include "backend/store/quotations/quotations.h"
#include "base/error.h"
#include "server/reply_writer.h"

namespace kivo::server {

// The store's summary with its grand total formatted in the quotation's currency.
apicontract::ArchivedQuotationSummary SummaryRow(const store::QuotationSummary& summary);
// The archive list's reply, {"quotations":[...]}, the same bytes as encoding
// QuotationListResponse, written into the reply as the store hands the rows over: each row goes
// from the database's text straight into the reply writer's buffer.
class QuotationListWriter {
 public:
  // Writes the reader's next batch and flushes it, so the client has it while the next one is
  // read; after the last, the list's close. True while more follows. A failure of the reader comes
  // back as it is; a writer that failed answers false (the transport knows why).
  Result<bool> WriteBatch(store::QuotationListReader& reader, ReplyWriter& out);
  // One row, and the list's close (after which the writer is done).
  void Add(const store::QuotationSummaryView& row, ReplyWriter& out);
  bool Finish(ReplyWriter& out);

 private:
  bool first_ = true;
  bool opened_ = false;
  std::string row_;  // the row being made, its room kept from row to row
};

apicontract::QuotationDetail DetailRow(const store::QuotationRecord& record);
// What the drafts list names a draft by: its label, else its subject, else "Untitled draft".
std::string DraftDisplayName(std::string_view label, std::string_view subject);

}  // namespace kivo::server
