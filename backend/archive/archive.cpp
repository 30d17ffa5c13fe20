#include "backend/archive/archive.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "backend/apiclient/client.h"
#include "backend/apicontract/quotations.h"
#include "backend/currency/currency.h"
#include "backend/pricing/preview.h"
#include "backend/pricing/template.h"
#include "backend/session/account.h"
#include "backend/session/service_client.h"
#include "backend/session/session.h"
#include "base/wire_list.h"
#include "bind/dispatch.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(ArchivedQuotationItem, KIVO_F(ItemNo), KIVO_F(Description), KIVO_F(Qty), KIVO_F(UoM),
                   KIVO_F(UnitPrice), KIVO_F(DisplayUnitPrice), KIVO_F(MarginEnabled), KIVO_F(MarginPercent),
                   KIVO_F(DiscountEnabled), KIVO_F(DiscountPercent), KIVO_F(ListUnitPrice), KIVO_F(DiscountAmount),
                   KIVO_F(MarginAmount), KIVO_F(DisplayMarginAmount), KIVO_F(OriginalTotal),
                   KIVO_F(MarginalizedUnitPrice), KIVO_F(MarginalizedTotal), KIVO_F(DisplayOriginalTotal),
                   KIVO_F(DisplayMarginalizedUnit), KIVO_F(DisplayMarginalizedTotal), KIVO_F(DisplayMarginBlended),
                   KIVO_F(ShowSubPrices), KIVO_F(Subs))
KIVO_RECORD_FIELDS(ArchiveListProgress, KIVO_F(Received), KIVO_F(Total), KIVO_F(Preparing), KIVO_F(Rows))
KIVO_RECORD_FIELDS(ArchivedQuotation, KIVO_F(QuoteNumber), KIVO_F(CustomerName), KIVO_F(Subject), KIVO_F(Currency),
                   KIVO_F(CreatedAt), KIVO_F(DisplayGrand), KIVO_F(ID), KIVO_F(GrandTotal), KIVO_F(RevisionNumber),
                   KIVO_F(CustomerGrandTotal), KIVO_F(RecipientName), KIVO_F(RecipientAddress), KIVO_F(Note),
                   KIVO_F(Incoterm), KIVO_F(CustomerCode), KIVO_F(CustomerAddress), KIVO_F(ValidityDays),
                   KIVO_F(PaymentTermDays), KIVO_F(DiscountPercent), KIVO_F(LeadTimeYears), KIVO_F(LeadTimeMonths),
                   KIVO_F(LeadTimeWeeks), KIVO_F(LeadTimeDays), KIVO_F(DisplayLeadTime), KIVO_F(TaxZone),
                   KIVO_F(TaxCategory), KIVO_F(TaxType), KIVO_F(ServiceCategory), KIVO_F(TaxRateBps),
                   KIVO_F(OriginalSubtotal), KIVO_F(OriginalDiscount), KIVO_F(OriginalGrand),
                   KIVO_F(MarginalizedSubtotal), KIVO_F(MarginalizedDiscount), KIVO_F(MarginalizedGrand),
                   KIVO_F(MarginalizedAfterTax), KIVO_F(PpnAmount), KIVO_F(TaxAmount), KIVO_F(ProfitAmount),
                   KIVO_F(NettProfit), KIVO_F(DisplayPpn), KIVO_F(DisplayTax), KIVO_F(DisplayProfit),
                   KIVO_F(DisplayNett), KIVO_F(DisplayOriginalSubtotal), KIVO_F(DisplayOriginalDiscount),
                   KIVO_F(DisplayOriginalGrand), KIVO_F(DisplayMarginalizedSubtotal),
                   KIVO_F(DisplayMarginalizedDiscount), KIVO_F(DisplayMarginalizedGrand),
                   KIVO_F(DisplayMarginalizedAfterTax), KIVO_F(HTMLSnapshot), KIVO_F(AvailableRevisions),
                   KIVO_F(Items), KIVO_F(NextRevision))

namespace {

ArchivedQuotationItem toItem(const apicontract::QuotationItemRow& r) {
  ArchivedQuotationItem it;
  it.ItemNo = r.ItemNo;
  it.Description = r.Description;
  it.Qty = r.Qty;
  it.UoM = r.UoM;
  it.UnitPrice = r.OriginalUnitPrice;  // the cost before margin
  it.DisplayUnitPrice = r.DisplayOriginalUnit;
  it.MarginEnabled = r.MarginEnabled;
  it.MarginPercent = r.MarginPercent;
  it.DiscountEnabled = r.DiscountEnabled;
  it.DiscountPercent = r.DiscountPercent;
  it.ListUnitPrice = r.ListUnitPrice;
  it.DiscountAmount = r.DiscountAmount;
  it.MarginAmount = r.MarginAmount;
  it.DisplayMarginAmount = r.DisplayMarginAmount;
  it.OriginalTotal = r.OriginalTotal;
  it.MarginalizedUnitPrice = r.MarginalizedUnitPrice;
  it.MarginalizedTotal = r.MarginalizedTotal;
  it.DisplayOriginalTotal = r.DisplayOriginalTotal;
  it.DisplayMarginalizedUnit = r.DisplayMarginalizedUnit;
  it.DisplayMarginalizedTotal = r.DisplayMarginalizedTotal;
  it.ShowSubPrices = r.ShowSubPrices;
  it.Subs = r.Subs;
  if (!it.Subs.empty()) {
    // The line's totals are the sums over its parts; a negative one from the wire counts as none.
    const auto amount = [](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(v, 0)); };
    it.DisplayMarginBlended = blendedMargin(amount(it.OriginalTotal), amount(it.MarginalizedTotal)).Text;
  }
  return it;
}

ArchivedQuotation toArchived(const apicontract::QuotationDetail& d) {
  ArchivedQuotation q;
  q.ID = d.ID;
  q.QuoteNumber = d.QuoteNumber;
  q.CustomerName = d.CustomerName;
  q.Subject = d.Subject;
  q.RevisionNumber = d.Revision;
  q.Currency = currency::Normalize(d.Currency);
  q.GrandTotal = d.GrandTotal;
  q.CustomerGrandTotal = d.GrandTotal;
  q.DisplayGrand = d.DisplayMarginalizedGrand;
  q.RecipientName = d.RecipientName;
  q.RecipientAddress = d.RecipientAddress;
  q.Note = d.Note;
  q.Incoterm = d.Incoterm;
  q.CustomerCode = d.CustomerCode;
  q.CustomerAddress = d.CustomerAddress;
  q.ValidityDays = d.ValidityDays;
  q.PaymentTermDays = d.PaymentTermDays;
  q.DiscountPercent = d.DiscountPercent;
  q.LeadTimeYears = d.LeadTimeYears;
  q.LeadTimeMonths = d.LeadTimeMonths;
  q.LeadTimeWeeks = d.LeadTimeWeeks;
  q.LeadTimeDays = d.LeadTimeDays;
  q.DisplayLeadTime = d.DisplayLeadTime;
  q.TaxZone = d.TaxZone;
  q.TaxCategory = d.TaxCategory;
  q.TaxType = d.TaxType;
  q.ServiceCategory = d.ServiceCategory;
  q.OriginalSubtotal = d.OriginalSubtotal;
  q.OriginalDiscount = d.OriginalDiscount;
  q.OriginalGrand = d.OriginalGrand;
  q.MarginalizedSubtotal = d.MarginalizedSubtotal;
  q.MarginalizedDiscount = d.MarginalizedDiscount;
  q.MarginalizedGrand = d.MarginalizedGrand;
  q.MarginalizedAfterTax = d.MarginalizedGrandAfterTax;
  q.PpnAmount = d.PpnAmount;
  q.TaxAmount = d.TaxAmount;
  q.ProfitAmount = d.ProfitAmount;
  q.NettProfit = d.NettProfit;
  q.DisplayPpn = d.DisplayPpn;
  q.DisplayTax = d.DisplayTax;
  q.DisplayProfit = d.DisplayProfit;
  q.DisplayNett = d.DisplayNett;
  q.DisplayOriginalSubtotal = d.DisplayOriginalSubtotal;
  q.DisplayOriginalDiscount = d.DisplayOriginalDiscount;
  q.DisplayOriginalGrand = d.DisplayOriginalGrand;
  q.DisplayMarginalizedSubtotal = d.DisplayMarginalizedSubtotal;
  q.DisplayMarginalizedDiscount = d.DisplayMarginalizedDiscount;
  q.DisplayMarginalizedGrand = d.DisplayMarginalizedGrand;
  q.DisplayMarginalizedAfterTax = d.DisplayMarginalizedAfterTax;
  q.HTMLSnapshot = d.HTMLSnapshot.empty() ? std::string() : WithDocumentFaces(d.HTMLSnapshot);
  q.AvailableRevisions = d.AvailableRevisions;
  q.NextRevision = d.NextRevision;
  for (const auto& it : d.Items) q.Items.push_back(toItem(it));
  return q;
}


// Where the rows of the page's JSON of a list ("[{...},{...}]") end, each row added to rows after a
// ','. The rows are objects; text inside strings is skipped.
void addPageRows(std::string_view list, std::string& rows, std::vector<std::size_t>& ends) {
  int depth = 0;
  bool in_string = false, escaped = false;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth == 2) begin = i;
    } else if (c == '}' || c == ']') {
      if (--depth == 1) {
        if (!rows.empty()) rows += ',';
        rows.append(list.substr(begin, i + 1 - begin));
        ends.push_back(rows.size());
      }
    }
  }
}

// The page's JSON of rows [from, ends.size()) of rows.
std::string pageRowsFrom(const std::string& rows, const std::vector<std::size_t>& ends, std::size_t from) {
  if (from >= ends.size()) return "[]";
  const std::size_t begin = from == 0 ? 0 : ends[from - 1] + 1;
  std::string out;
  out.reserve(ends.back() - begin + 2);
  out += '[';
  out.append(rows, begin, ends.back() - begin);
  out += ']';
  return out;
}

// The service's reply cut into whole rows as its text comes, each batch rewritten to the page's JSON
// by the same reader that rewrites the whole list, so the rows the page takes early are those the
// whole list holds. The list is the array the reply's object holds; its elements are the rows.
class RowsAsTheyCome {
 public:
  // The page's JSON of the rows that more completed, "" when it completed none. A batch that does not
  // read stops the early rows; the whole reply, read once it has come, says what is wrong with it.
  std::string take(std::string_view more) {
    if (broken_) return {};
    wire_.append(more);
    std::size_t last_end = 0;
    for (; scanned_ < wire_.size(); ++scanned_) {
      const char c = wire_[scanned_];
      if (in_string_) {
        if (escaped_) escaped_ = false;
        else if (c == '\\') escaped_ = true;
        else if (c == '"') in_string_ = false;
        continue;
      }
      if (c == '"') {
        in_string_ = true;
      } else if (c == '{' || c == '[') {
        if (++depth_ == 2 && c == '[' && !list_seen_) {
          list_seen_ = in_list_ = true;
          cut_ = scanned_ + 1;
        }
      } else if (c == '}' || c == ']') {
        --depth_;
        if (in_list_ && depth_ == 2 && c == '}') last_end = scanned_ + 1;
        if (in_list_ && depth_ == 1) in_list_ = false;
      }
    }
    if (last_end <= cut_) return {};
    std::string_view batch(wire_.data() + cut_, last_end - cut_);
    while (!batch.empty() && (batch.front() == ',' || batch.front() == ' ' || batch.front() == '\n' ||
                              batch.front() == '\r' || batch.front() == '\t'))
      batch.remove_prefix(1);
    auto page = page_list_from_wire(std::string(R"({"Quotations":[)") + std::string(batch) + "]}",
                                    apicontract::QuotationListResponse::schema(), "Quotations");
    // What came before the batch's end is read: only the text after it is kept.
    wire_.erase(0, last_end);
    scanned_ -= last_end;
    cut_ = 0;
    if (!page) {
      broken_ = true;
      return {};
    }
    return std::move(*page);
  }

 private:
  std::string wire_;
  std::size_t scanned_ = 0;
  std::size_t cut_ = 0;  // where the rows not yet rewritten begin
  int depth_ = 0;
  bool in_string_ = false, escaped_ = false;
  bool list_seen_ = false, in_list_ = false;
  bool broken_ = false;
};

}  // namespace

Archive::Archive(const SignInGate& gate, std::shared_ptr<const KeptListStore> store)
    : gate_(gate), store_(std::move(store)) {
  if (!store_) return;
  // The list kept on disk is the person's own: it goes when they sign out, and when someone else
  // signs in on this computer.
  account_watch_ = WatchAccount([this](const std::optional<Account>& now) {
    if (now) {
      (void)store_->dropUnlessFor(*now);
      return;
    }
    (void)store_->drop();
    std::lock_guard lock(listing_mu_);
    kept_.reset();
  });
}

Result<bind::Encoded<std::vector<ArchivedQuotationSummary>>> Archive::ListQuotations() {
  auto rows = TRY(readList(0, 0));
  return bind::Encoded<std::vector<ArchivedQuotationSummary>>{std::move(rows.json)};
}

Result<bind::Encoded<std::optional<std::vector<ArchivedQuotationSummary>>>> Archive::ReadQuotationList(
    std::int64_t held, std::int64_t mark) {
  return readList(held, mark);
}

Result<bind::Encoded<std::optional<std::vector<ArchivedQuotationSummary>>>> Archive::readList(std::int64_t held,
                                                                                               std::int64_t mark) {
  using Answer = bind::Encoded<std::optional<std::vector<ArchivedQuotationSummary>>>;
  // A stop is meant for every read the page had asked for before it, and this one was asked for
  // now: one that comes while it is still being set up (its sign-in check, the list kept on disk)
  // must end it too, or it would go on to take the link for a list nobody will show.
  std::uint64_t stops_before = 0;
  {
    std::lock_guard lock(listing_mu_);
    stops_before = stops_;
  }
  TRY(gate_.requireUser());
  auto client = TRY(api());
  // The list kept is named only within the session it was read in: rows of another session's are
  // let go of, never shown.
  const std::string session = SessionToken();
  const std::optional<Account> owner = keptListOwner(session);
  std::shared_ptr<const KeptList> from_disk = keptOnDisk(owner, session);
  std::shared_ptr<const KeptList> kept;
  // The newest read is the one the page waits for; an older one still ending no longer counts.
  auto read = std::make_shared<ListRead>();
  read->mark = mark;
  {
    std::lock_guard lock(listing_mu_);
    if (kept_ && kept_->session != session) kept_.reset();
    if (!kept_) kept_ = std::move(from_disk);
    kept = kept_;
    listing_ = read;
    reading_.push_back(read);
    if (stops_ != stops_before) read->progress.stop();
  }
  // Watched until its answer is made, so that the page, asking meanwhile, sees every byte come
  // rather than a read that seems to have vanished.
  struct Unwatch {
    Archive& archive;
    const std::shared_ptr<ListRead>& read;
    ~Unwatch() {
      std::lock_guard lock(archive.listing_mu_);
      if (archive.listing_ == read) archive.listing_.reset();
      std::erase(archive.reading_, read);
    }
  } unwatch{*this, read};
  RowsAsTheyCome cutter;
  const std::function<void(std::string_view)> each = [&](std::string_view more) {
    const std::string page = cutter.take(more);
    if (page.empty()) return;
    std::lock_guard lock(read->mu);
    addPageRows(page, read->rows, read->ends);
  };
  std::string reply;
  apiclient::Revalidation got;
  // Busy: every list slot this account may hold, or all of them, was taken by lists being read; they
  // end at the database's pace, so the list asked once more is usually answered. A busy answer has
  // no rows, so none came before it.
  auto asked = apiclient::OnceMoreIfBusy([&]() -> Result<void> {
    got = TRY(client->GetTextIfChanged("/v1/quotations", kept ? std::string_view(kept->validator) : std::string_view(),
                                       reply, &read->progress, mark != 0 ? &each : nullptr));
    return {};
  });
  // From here the page's rows of this read are those it took: the answer brings the rest.
  std::size_t handed = 0;
  {
    std::lock_guard lock(read->mu);
    read->over = true;
    handed = read->handed;
  }
  TRY(asked);
  if (got.unchanged) {
    if (held != 0 && kept->mark == held) return Answer{"null"};
    // Rows the page holds from another read, or none since a restart, are not known to be these:
    // they cross once, and from now on the page names them by this read.
    if (mark != 0) {
      auto renamed = std::make_shared<const KeptList>(KeptList{kept->session, kept->validator, kept->rows, mark});
      std::lock_guard lock(listing_mu_);
      if (kept_ == kept) kept_ = renamed;
    }
    return Answer{kept->rows};
  }
  auto rows = TRY_WRAP("read server response",
                       page_list_from_wire(reply, apicontract::QuotationListResponse::schema(), "Quotations"));
  std::string rest;
  if (handed > 0) {
    std::string whole;
    std::vector<std::size_t> ends;
    addPageRows(rows, whole, ends);
    rest = pageRowsFrom(whole, ends, handed);
  }
  {
    // A list without a validator cannot be named again. It is kept under the session it was asked
    // in, even if that ended meanwhile: the next read, in another, lets it go.
    auto next = got.validator.empty() || session.empty()
                    ? nullptr
                    : std::make_shared<const KeptList>(KeptList{session, got.validator, rows, mark});
    std::lock_guard lock(listing_mu_);
    kept_ = std::move(next);
  }
  keepOnDisk(owner, got.validator, rows);
  return Answer{handed > 0 ? std::move(rest) : std::move(rows)};
}

bind::Encoded<std::vector<ArchivedQuotationSummary>> Archive::QuotationListFrom(std::int64_t mark, std::int64_t from) {
  std::shared_ptr<ListRead> read;
  {
    std::lock_guard lock(listing_mu_);
    for (const auto& r : reading_)
      if (mark != 0 && r->mark == mark) read = r;
  }
  if (!read) return {"[]"};
  std::lock_guard lock(read->mu);
  // Only where the page's rows end: what it takes is always the list's first rows, none twice.
  if (read->over || from < 0 || static_cast<std::size_t>(from) != read->handed) return {"[]"};
  std::string rows = pageRowsFrom(read->rows, read->ends, read->handed);
  read->handed = read->ends.size();
  return {std::move(rows)};
}

std::optional<Account> Archive::keptListOwner(const std::string& session) const {
  if (!store_) return std::nullopt;
  std::optional<Account> owner = SignedInAccount();
  if (SessionToken() != session) return std::nullopt;  // signed in anew meanwhile: nobody's list is kept
  return owner;
}

std::shared_ptr<const Archive::KeptList> Archive::keptOnDisk(const std::optional<Account>& owner,
                                                             const std::string& session) const {
  if (!owner) return nullptr;
  {
    // Only after a start is nothing in memory; the disk is not read again while a list is.
    std::lock_guard lock(listing_mu_);
    if (kept_ && kept_->session == session) return nullptr;
  }
  auto k = store_->load(*owner);
  if (!k) return nullptr;
  return std::make_shared<const KeptList>(KeptList{session, std::move(k->validator), std::move(k->rows)});
}

void Archive::keepOnDisk(const std::optional<Account>& owner, const std::string& validator,
                         std::string_view rows) const {
  if (!owner) return;
  // A list that could not be kept is read whole again after the next start: the person still gets
  // the rows they asked for now. One without a validator could never be named; the older one kept
  // no longer tells the archive as it is.
  if (validator.empty())
    (void)store_->drop();
  else
    (void)store_->save(*owner, validator, rows);
}

ArchiveListProgress Archive::ListProgress() const {
  std::shared_ptr<ListRead> read;
  {
    std::lock_guard lock(listing_mu_);
    read = listing_;
  }
  if (!read) return {};
  const apiclient::ReplyProgress::Bytes now = read->progress.now();
  std::lock_guard lock(read->mu);
  return {now.received, now.total, now.preparing, static_cast<std::int64_t>(read->ends.size())};
}

void Archive::StopListQuotations() {
  std::lock_guard lock(listing_mu_);
  ++stops_;
  for (const auto& read : reading_) read->progress.stop();
  listing_.reset();
}

Result<ArchivedQuotation> Archive::fetchQuotation(std::string path) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  apicontract::QuotationDetail detail;
  TRY(client->Get(path, apiclient::into(detail)));
  return toArchived(detail);
}

Result<ArchivedQuotation> Archive::GetQuotation(std::int64_t id) {
  return fetchQuotation("/v1/quotations/" + std::to_string(id));
}

Result<ArchivedQuotation> Archive::GetQuotationRevision(std::int64_t id, std::int16_t revision) {
  return fetchQuotation("/v1/quotations/" + std::to_string(id) + "?revision=" + std::to_string(revision));
}

void bindArchive(bind::Dispatcher& d, Archive& o) {
  constexpr std::string_view kName = "Quotation";
  using bind::bind_method;
  bind_method(d, kName, "ListQuotations", o, &Archive::ListQuotations);
  bind_method(d, kName, "ReadQuotationList", o, &Archive::ReadQuotationList, {"held", "mark"});
  bind_method(d, kName, "QuotationListFrom", o, &Archive::QuotationListFrom, {"mark", "from"});
  bind_method(d, kName, "ListProgress", o, &Archive::ListProgress);
  bind_method(d, kName, "StopListQuotations", o, &Archive::StopListQuotations);
  bind_method(d, kName, "GetQuotation", o, &Archive::GetQuotation, {"id"}, bind::Listing::kHostOnly);
  bind_method(d, kName, "GetQuotationRevision", o, &Archive::GetQuotationRevision, {"id", "revision"});
}

}  // namespace kivo::backend
