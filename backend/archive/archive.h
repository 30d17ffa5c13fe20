// The quotation archive: issued quotations and their revisions as the service keeps them, and the
// bound object that reads them (archive.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/apiclient/client.h"
#include "backend/apicontract/quotations.h"
#include "backend/archive/kept_list_store.h"
#include "backend/session/sign_in_gate.h"
#include "base/error.h"
#include "base/record.h"
#include "bind/dispatch.h"

namespace kivo::backend {

// One row of the archive list, as the service sends it.
using apicontract::ArchivedQuotationSummary;

// One part of a package line, as the service sends it.
using apicontract::ArchivedQuotationSubItem;

// A line differs from the service's row: the page names the cost before margin UnitPrice.
struct ArchivedQuotationItem {
  int ItemNo = 0;
  std::string Description;
  std::int64_t Qty = 0;
  std::string UoM;
  std::int64_t UnitPrice = 0;  // the cost before margin
  std::string DisplayUnitPrice;
  bool MarginEnabled = false;
  std::int16_t MarginPercent = 0;
  bool DiscountEnabled = false;
  std::int16_t DiscountPercent = 0;
  std::int64_t ListUnitPrice = 0;
  std::int64_t DiscountAmount = 0;
  std::int64_t MarginAmount = 0;
  std::string DisplayMarginAmount;
  std::int64_t OriginalTotal = 0;
  std::int64_t MarginalizedUnitPrice = 0;
  std::int64_t MarginalizedTotal = 0;
  std::string DisplayOriginalTotal;
  std::string DisplayMarginalizedUnit;
  std::string DisplayMarginalizedTotal;
  // A line of parts has its margin on the parts: their blended margin, as the editor's internal
  // breakdown writes it ("≈17%"); empty for a line without parts.
  std::string DisplayMarginBlended;
  bool ShowSubPrices = false;
  std::vector<ArchivedQuotationSubItem> Subs;
  bool operator==(const ArchivedQuotationItem&) const = default;
  KIVO_RECORD(ArchivedQuotationItem);
};

// One revision in full: the summary fields and the rest of the detail.
struct ArchivedQuotation {
  std::string QuoteNumber;
  std::string CustomerName;
  std::string Subject;
  std::string Currency;  // normalised: a catalogue code, "IDR" when unknown
  std::string CreatedAt;  // the detail reply has no creation time
  std::string DisplayGrand;
  std::int64_t ID = 0;
  std::int64_t GrandTotal = 0;
  std::int16_t RevisionNumber = 0;
  std::int64_t CustomerGrandTotal = 0;
  std::string RecipientName;
  std::string RecipientAddress;
  std::string Note;
  std::string Incoterm;
  std::int16_t CustomerCode = 0;
  std::string CustomerAddress;
  std::int16_t ValidityDays = 0;
  std::int16_t PaymentTermDays = 0;
  std::int16_t DiscountPercent = 0;
  std::uint8_t LeadTimeYears = 0;
  std::uint8_t LeadTimeMonths = 0;
  std::uint8_t LeadTimeWeeks = 0;
  std::uint8_t LeadTimeDays = 0;
  std::string DisplayLeadTime;
  std::string TaxZone;
  std::string TaxCategory;
  std::string TaxType;
  std::string ServiceCategory;
  std::int16_t TaxRateBps = 0;  // the detail reply carries no rate
  std::int64_t OriginalSubtotal = 0;
  std::int64_t OriginalDiscount = 0;
  std::int64_t OriginalGrand = 0;
  std::int64_t MarginalizedSubtotal = 0;
  std::int64_t MarginalizedDiscount = 0;
  std::int64_t MarginalizedGrand = 0;
  std::int64_t MarginalizedAfterTax = 0;
  std::int64_t PpnAmount = 0;
  std::int64_t TaxAmount = 0;
  std::int64_t ProfitAmount = 0;
  std::int64_t NettProfit = 0;
  std::string DisplayPpn;
  std::string DisplayTax;
  std::string DisplayProfit;
  std::string DisplayNett;
  std::string DisplayOriginalSubtotal;
  std::string DisplayOriginalDiscount;
  std::string DisplayOriginalGrand;
  std::string DisplayMarginalizedSubtotal;
  std::string DisplayMarginalizedDiscount;
  std::string DisplayMarginalizedGrand;
  std::string DisplayMarginalizedAfterTax;
  std::string HTMLSnapshot;  // the customer HTML stored at export
  std::vector<std::int16_t> AvailableRevisions;
  std::vector<ArchivedQuotationItem> Items;
  std::int16_t NextRevision = 0;  // what the quotation's next export is numbered; 0 when unknown
  bool operator==(const ArchivedQuotation&) const = default;
  KIVO_RECORD(ArchivedQuotation);
};

// How much of the archive list being read has come: its reply's bytes as they cross the link
// (compressed, when the reply is) and the length its head announced in the same measure, 0 when
// unknown. A list of a hundred thousand quotations takes minutes on a slow link, and the page says
// how far it has come.
struct ArchiveListProgress {
  std::int64_t Received = 0;
  std::int64_t Total = 0;
  // The service was still making the list when it began to send it, so nobody could say its length
  // yet: the page says it is being prepared rather than show a bare count.
  bool Preparing = false;
  // Rows of the list that have come whole so far; the page may take them while the rest comes.
  std::int64_t Rows = 0;
  KIVO_RECORD(ArchiveListProgress);
};

// The archive's bound operations; sign-in checked, everything else is the service's.
class Archive {
 public:
  // With a store, the list read last is also kept on this computer for the account that read it,
  // so that the first read after a start names it too; without one it lives as long as the object.
  explicit Archive(const SignInGate& gate, std::shared_ptr<const KeptListStore> store = nullptr);

  // The rows as the page's JSON, rewritten from the service's reply in one pass: at a hundred
  // thousand quotations, decoding them into records and encoding those again cost several times
  // the service's own reply. The list is asked for naming the one read last in this session
  // (If-None-Match with its validator): while the archive stays as it was the service answers that
  // in a few bytes, and the rows come from memory, or after a start from the list kept on disk.
  // Every row, for a caller that takes them whole.
  Result<bind::Encoded<std::vector<ArchivedQuotationSummary>>> ListQuotations();
  // The page's read of the list. mark is the page's own name for this read (never 0), by which it
  // takes the rows that have come while the rest crosses the link (QuotationListFrom). held is the
  // mark of the read whose rows the page holds, 0 when it holds none: when the service says the
  // list is as that read brought it, the answer is null and no row crosses to the page again.
  // Otherwise the answer is the rows the page has not taken yet, in the list's order.
  Result<bind::Encoded<std::optional<std::vector<ArchivedQuotationSummary>>>> ReadQuotationList(std::int64_t held,
                                                                                                 std::int64_t mark);
  // The rows of the page's read mark that have come whole since the first from rows, which the page
  // took already; none once the read has ended (its answer brings the rest) or when from is not
  // where the page's rows of it end.
  bind::Encoded<std::vector<ArchivedQuotationSummary>> QuotationListFrom(std::int64_t mark, std::int64_t from);
  // The list read last that has not ended yet, as far as it has come; zeros when none is being read.
  // The page asks while its read is pending (each call runs on a thread of its own).
  ArchiveListProgress ListProgress() const;
  // Ends every list read under way: the person changed the list since they began, so what they
  // bring is never shown, and over a slow link they would take the link from the read that is.
  // The page calls it before it reads the list anew; a read stopped fails.
  void StopListQuotations();
  Result<ArchivedQuotation> GetQuotation(std::int64_t id);
  Result<ArchivedQuotation> GetQuotationRevision(std::int64_t id, std::int16_t revision);

 private:
  Result<ArchivedQuotation> fetchQuotation(std::string path);
  const SignInGate& gate_;
  // One read of the list: its transfer, and its rows in the page's JSON as they come whole.
  struct ListRead {
    std::int64_t mark = 0;  // the page's name for the read; 0 for a caller that takes the rows whole
    apiclient::ReplyProgress progress;
    std::mutex mu;
    std::string rows;               // the rows come so far, each after a ','
    std::vector<std::size_t> ends;  // where each of rows ends
    std::size_t handed = 0;         // rows the page took while the read was under way
    bool over = false;              // the read has ended: the rest goes with its answer
  };
  Result<bind::Encoded<std::optional<std::vector<ArchivedQuotationSummary>>>> readList(std::int64_t held,
                                                                                        std::int64_t mark);
  mutable std::mutex listing_mu_;
  std::shared_ptr<ListRead> listing_;
  std::vector<std::shared_ptr<ListRead>> reading_;  // every list read under way
  std::uint64_t stops_ = 0;                          // how many times the page stopped the reads
  // The last list read whole, as the page got it, with the validator the service sent with it, the
  // session it was read in and the page's mark for the read that brought it (0: none, as for a
  // list that did not come through the page's read): one list at most, never answered to another
  // session.
  struct KeptList {
    std::string session;
    std::string validator;
    std::string rows;  // the page's JSON of the whole list
    std::int64_t mark = 0;
  };
  std::shared_ptr<const KeptList> kept_;  // under listing_mu_
  // The list kept on disk, for the account signed in with this session token (none without a store).
  std::optional<Account> keptListOwner(const std::string& session) const;
  std::shared_ptr<const KeptList> keptOnDisk(const std::optional<Account>& owner, const std::string& session) const;
  void keepOnDisk(const std::optional<Account>& owner, const std::string& validator, std::string_view rows) const;
  std::shared_ptr<const KeptListStore> store_;
  std::shared_ptr<void> account_watch_;  // let go of first, before the store it drops from
};

// Registers the methods of o under the page's object name "Quotation".
void bindArchive(bind::Dispatcher& d, Archive& o);

}  // namespace kivo::backend
