// Issued quotations: a numbered series of immutable revisions per quote number, each with its priced
// lines, sub-items, detail lines, totals and document. SaveRevision writes one revision whole;
// afterwards only the document's PDF (AttachDocument) and the one-time signature (verification.h)
// ever change. The archive reads and the plain delete sit beside them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/apicontract/quotations.h"
#include "backend/apicontract/revision.h"
#include "backend/store/db/store.h"
#include "base/record.h"

namespace kivo::store {

inline constexpr std::size_t kRevisionNoteMaxChars = 1000;

// A revision names a quote number no quotation holds: new quotations are numbered by the sequence.
inline const Error ErrUnknownQuoteNumber{"no quotation has this number (a new quotation is numbered by the service)"};
// The archived PDF of a revision is attached once and is never replaced.
inline const Error ErrDocumentAlreadyAttached{
    "this revision's PDF is already archived; an issued document cannot be replaced"};
inline const Error ErrNotTheIssuer{"only the user who exported this revision can attach its PDF"};

// A revision to store is the record pricing builds from a prepared quotation.
using apicontract::RevisionDraft;
using apicontract::RevisionHeader;
using apicontract::RevisionItem;
using apicontract::RevisionSubItem;
using apicontract::RevisionSubSubItem;
using apicontract::RevisionTotals;

// One line of the archive: a quotation with its newest revision.
using QuotationSummary = apicontract::ArchivedQuotationSummary;

// One revision as read back or as saved. The summary's fields are the record's own; the record's
// Currency hides the summary's, which stays empty, as does DisplayGrand (the archive list's alone).
struct QuotationRecord : QuotationSummary, apicontract::RevisionHeader {
  std::string UUID;
  std::string ServiceCategory;
  std::string PDFPath;
  std::string CustomerAddress;
  std::string CanonicalSHA256;
  std::string SigKeyID;
  std::string Signature;
  std::string ShortID;
  std::string TaxZone;
  std::string TaxCategory;
  std::string HTMLSnapshot;
  bool HasDocument = false;
  std::string TaxType;
  std::vector<std::int16_t> AvailableRevisions;
  std::string Currency;
  std::vector<RevisionItem> Items;
  kivo::Bytes PDFData;
  RevisionTotals Totals;
  std::int16_t CustomerCode = 0;
  std::int16_t TaxRateBps = 0;
  // The number the quotation's next revision will get: one past its highest, or its revision floor
  // when a restore rolled revisions back (read by GetQuotation; a save leaves it 0).
  std::int16_t NextRevision = 0;
  bool operator==(const QuotationRecord&) const = default;
  KIVO_RECORD(QuotationRecord);
};

// The quotation a revision is written under, as ensureQuotation resolved it.
struct EnsuredQuotation {
  std::int64_t ID = 0;
  std::string UUID;
  std::string QuoteNumber;
  std::int16_t RevisionNumber = 0;
};

// Stores one revision with its client, quotation, lines, totals and document in one transaction.
Result<QuotationRecord> SaveRevision(const Store& store, const Context& ctx, const RevisionDraft& draft);
// SaveRevision's writes inside the caller's transaction, which commits them (or rolls them back)
// together with whatever else it holds. The draft is not validated here.
Result<QuotationRecord> saveRevisionTx(const Context& ctx, Tx& tx, const std::string& schema, const RevisionDraft& draft);
// Attaches the PDF bytes and path of a stored revision's document, once, by the user who issued
// the revision (attachedBy 0: a revision stored without an issuer); one of bytes and path is
// required. A document that has its PDF keeps it.
Result<void> AttachDocument(const Store& store, const Context& ctx, std::int64_t quotationID,
                            std::int16_t revisionNumber, std::string_view pdf, std::string_view pdfPath,
                            std::int64_t attachedBy = 0);

// The given revision, or the newest when none is given.
Result<QuotationRecord> GetQuotation(const Store& store, const Context& ctx, std::int64_t quotationID,
                                     std::optional<std::int16_t> revisionNumber);
// Highest first; an unknown quotation has none.
Result<std::vector<std::int16_t>> ListRevisionNumbers(const Store& store, const Context& ctx,
                                                      std::int64_t quotationID);
// Removes a quotation with all its revisions. The client and its sequence counters stay, so the
// number is never handed out again; a purchase order that refers to it makes the database refuse.
Result<void> DeleteQuotation(const Store& store, const Context& ctx, std::int64_t quotationID);

// The checks of a draft before anything is written.
Result<void> validateRevisionDraft(const RevisionDraft& draft);
// The draft's client by code, renamed to the draft's name, with a primary address when it has none.
Result<std::int64_t> upsertCustomer(const Context& ctx, Tx& tx, const std::string& schema, const RevisionDraft& draft);
// The quotation the draft's revision belongs to, created when the draft starts one. The revision of
// an existing quotation is one above the highest stored, raised to the quotation's revision floor
// (revisionCounterKey) when that is higher; the draft must name either of the two, and the one
// returned is the one stored.
Result<EnsuredQuotation> ensureQuotation(const Context& ctx, Tx& tx, const std::string& schema,
                                         std::int64_t customerID, const RevisionDraft& draft);

}  // namespace kivo::store
