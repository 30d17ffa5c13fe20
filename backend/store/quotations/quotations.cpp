/*
 * Saves quotation revisions to Postgres and attaches a PDF to a revision that has none. A save
 * checks the draft, then within one transaction stores the client, finds or numbers the quotation,
 * and writes the revision, its items, totals and document, using the ids returned by earlier
 * inserts as keys for later ones. The last write copies the new revision's figures onto the
 * quotation row for the archive list. Revision numbers rest on the stored rows and a counter in
 * sequence_counters, both read under a lock on the quotation. Attaching works outside that
 * transaction, through a single conditional update.
 */
#include "backend/store/quotations/quotations.h"

#include <algorithm>
#include <limits>

#include "backend/apicontract/numbers.h"
#include "backend/currency/currency.h"
#include "backend/store/organizations/sequences.h"
#include "backend/store/quotations/quotation_uuid.h"
#include "base/crypto.h"
#include "base/text.h"

namespace kivo::store {

// The summary's fields sit where the summary is embedded; its Currency is hidden by the record's.
KIVO_RECORD_FIELDS(QuotationRecord, KIVO_F(UUID), KIVO_F(ServiceCategory), KIVO_F(PDFPath), KIVO_F(CustomerAddress),
                   KIVO_F(RecipientName), KIVO_F(RecipientAddress), KIVO_F(Incoterm), KIVO_F(CanonicalSHA256),
                   KIVO_F(SigKeyID), KIVO_F(Signature), KIVO_F(ShortID), KIVO_F(TaxZone), KIVO_F(TaxCategory),
                   KIVO_F(HTMLSnapshot), KIVO_F(Note), KIVO_F(HasDocument), KIVO_F(TaxType),
                   KIVO_F(AvailableRevisions), KIVO_F(Currency), KIVO_F(Items), KIVO_F(PDFData), KIVO_F(CreatedAt),
                   KIVO_F(QuoteNumber), KIVO_F(CustomerName), KIVO_F(Subject), KIVO_F(ID), KIVO_F(GrandTotal),
                   KIVO_F(RevisionNumber), KIVO_F(Totals), KIVO_F(CustomerCode), KIVO_F(TaxRateBps),
                   KIVO_F(DiscountPercent), KIVO_F(LeadTimeDays), KIVO_F(LeadTimeYears), KIVO_F(LeadTimeMonths),
                   KIVO_F(LeadTimeWeeks), KIVO_F(PaymentTermDays), KIVO_F(ValidityDays),
                   KIVO_F(NextRevision))

namespace {

std::string num(std::int64_t v) { return std::to_string(v); }

// How many taken numbers one allocation passes over before it gives up.
constexpr int kTakenNumberSkips = 1000;

// The text of a row's id column read back after an INSERT ... RETURNING id.
Result<std::int64_t> returnedID(const Result<Rows>& rows) {
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(ErrNoRows);
  return rows->int64(0, 0);
}

// The same, with the row's created_at beside it.
Result<std::int64_t> returnedIDAndTime(Time& createdAt, const Result<Rows>& rows) {
  std::int64_t id = TRY(returnedID(rows));
  createdAt = TRY(rows->time(0, 1));
  return id;
}

// Empty data is stored as NULL and not as a zero-length value, because AttachDocument takes
// pdf_data IS NULL as the sign that a document still waits for its PDF. An empty value would count
// as an attached PDF and block the real one.
Param bytesOrNull(std::string_view data) {
  if (data.empty()) return nullptr;
  return Param(Bytes{std::string(data)});
}

// Revisions past 255 have no short ID; they are stored without one (NULL), since an empty text would
// let only one such revision exist under the store-wide unique index.
Param shortIDParam(const std::string& shortID) { return nilIfEmptyString(shortID); }

// Writes the item tree from the top down: each item's returned id is the key of its sub-items, and
// each sub-item's id the key of its details. The first failure ends the walk with an error naming
// the item, sub-item and detail numbers. Rows inserted before it are not removed here, so the
// caller must not commit after an error.
Result<void> insertItems(Tx& tx, const std::string& s, std::int64_t revisionID, const std::vector<RevisionItem>& items) {
  for (const RevisionItem& it : items) {
    auto itemID = TRY_WRAP(
        "insert quotation revision item " + num(it.ItemNo),
        returnedID(tx.query(
            "INSERT INTO " + s +
                ".quotation_revision_items (revision_id, item_no, description, qty, uom, unit_price, margin_enabled, "
                "margin_percent, margin_amount, original_total, marginalized_unit_price, marginalized_total, "
                "show_sub_prices, discount_enabled, discount_percent, list_unit_price) "
                "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16) RETURNING id",
            {revisionID, it.ItemNo, it.Description, static_cast<long long>(it.Qty), it.UoM,
             static_cast<long long>(it.UnitPrice), it.MarginEnabled, it.MarginPercent,
             static_cast<long long>(it.MarginAmount), static_cast<long long>(it.OriginalTotal),
             static_cast<long long>(it.MarginalizedUnitPrice), static_cast<long long>(it.MarginalizedTotal),
             it.ShowSubPrices, it.DiscountEnabled, it.DiscountPercent, static_cast<long long>(it.ListUnitPrice)})));

    for (const RevisionSubItem& sub : it.SubItems) {
      auto subID = returnedID(tx.query(
          "INSERT INTO " + s +
              ".quotation_revision_sub_items (revision_item_id, sub_no, description, qty, uom, unit_cost, "
              "margin_enabled, margin_percent, unit_price, margin_amount, total, discount_enabled, discount_percent, "
              "list_unit_price) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) RETURNING id",
          {itemID, sub.SubNo, sub.Description, static_cast<long long>(sub.Qty), sub.UoM,
           static_cast<long long>(sub.UnitCost), sub.MarginEnabled, sub.MarginPercent,
           static_cast<long long>(sub.UnitPrice), static_cast<long long>(sub.MarginAmount),
           static_cast<long long>(sub.Total), sub.DiscountEnabled, sub.DiscountPercent,
           static_cast<long long>(sub.ListUnitPrice)}));
      if (!subID)
        return fail(wrap("insert quotation revision item " + num(it.ItemNo) + " sub-item " + num(sub.SubNo),
                         subID.error()));

      // Nothing refers to a detail row by id, so this insert asks for none back and only the
      // query's success is checked.
      for (const RevisionSubSubItem& detail : sub.SubSubItems) {
        auto r = tx.query("INSERT INTO " + s +
                              ".quotation_revision_sub_sub_items (revision_sub_item_id, sub_sub_no, description) "
                              "VALUES ($1, $2, $3)",
                          {*subID, detail.SubSubNo, detail.Description});
        if (!r)
          return fail(wrap("insert quotation revision item " + num(it.ItemNo) + " sub-item " + num(sub.SubNo) +
                               " detail " + num(detail.SubSubNo),
                           r.error()));
      }
    }
  }
  return {};
}

}  // namespace

// Reports the first rule the draft breaks, without touching the database. SaveRevision calls it
// before it opens a transaction; saveRevisionTx does not repeat the checks, so code that calls
// that function directly has to validate the draft first.
Result<void> validateRevisionDraft(const RevisionDraft& d) {
  if (d.CustomerCode <= 0 || d.CustomerName.empty()) return fail("customer code and name are required");
  if (d.RecipientName.empty() || d.RecipientAddress.empty() || d.Subject.empty())
    return fail("recipient and subject are required");
  // The limit applies to code points and not to bytes, so a note in a script with multi-byte
  // letters gets the same length as one in plain ASCII. A note of exactly the maximum length is
  // accepted.
  if (text::code_points(d.Note) > kRevisionNoteMaxChars)
    return fail("note cannot be longer than " + num(kRevisionNoteMaxChars) + " characters");
  if (d.Items.empty()) return fail("at least one quotation item is required");
  if (d.HTMLSnapshot.empty()) return fail("quotation HTML snapshot is required");
  return {};
}

// Returns the id of the client with this code, creating the client if needed. A known client takes
// the draft's name as its legal name, while its primary address stays as it was, so the draft's
// address is stored only for a client that has no primary one yet.
Result<std::int64_t> upsertCustomer(const Context&, Tx& tx, const std::string& s, const RevisionDraft& d) {
  // DO UPDATE matters beyond the name: with DO NOTHING a known client would yield no row, and
  // returnedID would turn that into ErrNoRows. The update also locks the client's row until the
  // transaction ends, so concurrent saves for one client wait for each other here.
  auto id =
      TRY_WRAP("upsert customer",
               returnedID(tx.query("INSERT INTO " + s +
                                       ".customers (customer_code, legal_name) VALUES ($1, $2) "
                                       "ON CONFLICT (customer_code) DO UPDATE SET legal_name = EXCLUDED.legal_name, "
                                       "updated_at = NOW() RETURNING id",
                                   {d.CustomerCode, d.CustomerName})));
  // The partial unique index keeps one primary address per client; an existing one is never changed.
  TRY_WRAP("upsert customer address",
           tx.query("INSERT INTO " + s +
                        ".customer_addresses (customer_id, address, is_primary) VALUES ($1, $2, TRUE) "
                        "ON CONFLICT (customer_id) WHERE is_primary = TRUE DO NOTHING",
                    {id, d.CustomerAddress}));
  return id;
}

// Settles which quotation the revision belongs to and which number it gets. A draft with a quote
// number must name a stored quotation and receives its next revision; a draft without one gets a
// new quotation at revision 0, numbered from the client's sequence. Callers must use the returned
// revision number and not the draft's, since the two can differ.
Result<EnsuredQuotation> ensureQuotation(const Context& ctx, Tx& tx, const std::string& s, std::int64_t customerID,
                                         const RevisionDraft& d) {
  if (!d.QuoteNumber.empty()) {
    const std::string quoted = text::quote(d.QuoteNumber);
    // FOR UPDATE holds the quotation's row until the transaction ends. Without it two saves could
    // read the same highest revision and both claim the number after it. If several quotations
    // share the number, the one with the lowest id is used.
    auto found = query_row(tx, "SELECT id, uuid::text FROM " + s +
                                   ".quotations WHERE quote_number = $1 ORDER BY id LIMIT 1 FOR UPDATE",
                           {d.QuoteNumber});
    if (!found) {
      // A number the caller names must already be a quotation's: a new one is numbered from the
      // sequence only, so no one can take a client's next number ahead of the sequence.
      if (is(found.error(), ErrNoRows)) return fail(wrap_detail(ErrUnknownQuoteNumber, quoted));
      return fail(wrap("find quotation " + quoted, found.error()));
    }
    auto id = TRY_WRAP("find quotation " + quoted, found->int64(0, 0));
    EnsuredQuotation q{id, std::string(found->text(0, 1)), d.QuoteNumber, 0};

    // The next revision follows the stored ones, and never comes below the quotation's floor: a
    // number a restore rolled back stays spent, with the verification code cut from it.
    const std::string key = revisionCounterKey(q.UUID);
    // MAX over no rows is NULL, so a quotation without revisions yields -1 + 1 = 0, and a missing
    // counter counts as 0. The aggregate gives one row in either case, which is why an absent row
    // is not treated as a separate outcome below.
    auto next = query_row(tx,
                          "SELECT COALESCE(MAX(revision_number), -1) + 1, COALESCE((SELECT next_value FROM " + s +
                              ".sequence_counters WHERE name = $2), 0) FROM " + s +
                              ".quotation_revisions WHERE quotation_id = $1",
                          {q.ID, key});
    if (!next) return fail(wrap("find next revision for quotation " + quoted, next.error()));
    auto stored = next->int64(0, 0);
    auto floor = next->int64(0, 1);
    if (!stored) return fail(wrap("find next revision for quotation " + quoted, stored.error()));
    if (!floor) return fail(wrap("find next revision for quotation " + quoted, floor.error()));
    // With revisions 0 to 2 stored and a counter at 5, stored is 3, floor is 5 and want is 5. A
    // draft asking for 3 or 5 is then saved as 5, and one asking for 4 is refused.
    const std::int64_t want = std::max(*stored, *floor);
    // A caller that counts from the stored revisions alone is still asking for the next one; it is
    // given the number the floor allows and prints what the save returns.
    if (d.RevisionNumber != want && d.RevisionNumber != *stored)
      return fail("revision " + num(d.RevisionNumber) + " is not the next revision; want " + num(want));
    // The number is narrowed to 16 bits below, so 32767 is the last one that can be given. Testing
    // before the counter is written keeps the cast from changing the value.
    if (want > std::numeric_limits<std::int16_t>::max())
      return fail("quotation " + quoted + " has no revision numbers left");
    // The counter stores the number after the one taken, so saving revision 5 leaves it at 6 or
    // higher; GREATEST keeps an already higher counter from being lowered. The write belongs to
    // the caller's transaction, so if the save is rolled back the number is free again.
    TRY_WRAP("record revision " + num(want) + " of quotation " + quoted,
             tx.query("INSERT INTO " + s + ".sequence_counters (name, next_value) VALUES ($1, $2) ON CONFLICT (name) "
                      "DO UPDATE SET next_value = GREATEST(" + s + ".sequence_counters.next_value, EXCLUDED.next_value)",
                      {key, static_cast<long long>(want + 1)}));
    q.RevisionNumber = static_cast<std::int16_t>(want);
    return q;
  }

  if (d.RevisionNumber != 0) return fail("new quotation must start at revision 0");
  // The year is read once and used for both the sequence and the formatted number, so a save
  // running across New Year cannot draw from one year's sequence and print the other.
  const int yy = CurrentYY();
  std::string number;
  // A number already held by a quotation (one stored under a number of its own before numbering
  // came from the sequence alone) is passed over, as the counter is never lowered anyway.
  for (int attempt = 0;; ++attempt) {
    // Each pass draws a fresh sequence value, so a taken number is not tried twice.
    const std::int64_t seq = TRY(nextQuoteSequenceTx(ctx, tx, s, d.CustomerCode, yy));
    number = apicontract::FormatQuoteNumber(d.CustomerCode, yy, seq);
    auto taken = TRY_WRAP("find quotation " + text::quote(number),
                          tx.query("SELECT 1 FROM " + s + ".quotations WHERE quote_number = $1 LIMIT 1", {number}));
    if (taken.empty()) break;
    // Attempts count from 0, so 1000 taken numbers are passed over and the save fails when the
    // 1001st is taken too. The bound keeps a long run of occupied numbers from holding the
    // transaction open without end.
    if (attempt >= kTakenNumberSkips) return fail("no free quote number near " + text::quote(number));
  }
  // Without a UUID in the draft the column is left out of the insert and the table supplies the
  // value. Either way the UUID is read back as Postgres prints it, so the short ID is cut from the
  // stored identity and not from the caller's spelling. Text that is no valid UUID fails the cast,
  // and with it the save.
  auto created =
      TRY_WRAP("insert quotation",
               d.QuotationUUID.empty()
                   ? query_row(tx,
                               "INSERT INTO " + s +
                                   ".quotations (quote_number, customer_id) VALUES ($1, $2) RETURNING id, uuid::text",
                               {number, customerID})
                   : query_row(tx,
                               "INSERT INTO " + s +
                                   ".quotations (quote_number, customer_id, uuid) VALUES ($1, $2, $3::uuid) "
                                   "RETURNING id, uuid::text",
                               {number, customerID, d.QuotationUUID}));
  auto id = TRY_WRAP("insert quotation", created.int64(0, 0));
  return EnsuredQuotation{id, std::string(created.text(0, 1)), number, 0};
}

// Runs a whole save in its own transaction. Validation comes before begin, so a bad draft costs no
// transaction, and commit is reached only when every write has succeeded. The record is returned
// after the commit, so a caller that holds one knows the revision is stored.
Result<QuotationRecord> SaveRevision(const Store& store, const Context& ctx, const RevisionDraft& d) {
  Pool* pool = TRY(store.PoolOrError());
  TRY(validateRevisionDraft(d));
  auto tx = TRY_WRAP("begin quotation revision transaction", pool->begin());
  QuotationRecord out = TRY(saveRevisionTx(ctx, tx, store.ConfigSchema(), d));
  if (auto r = tx.commit(); !r) return fail(wrap("commit quotation revision", r.error()));
  return out;
}

// Does the writes of a save inside the caller's transaction and never commits. The draft must
// already be validated. The order is fixed by the keys: the client's id goes into a new quotation,
// the quotation's id into the revision, and the revision's id into items, totals and document.
// After an error the caller must drop the transaction, as earlier rows may already be written.
Result<QuotationRecord> saveRevisionTx(const Context& ctx, Tx& tx, const std::string& s, const RevisionDraft& d) {
  const std::int64_t customerID = TRY(upsertCustomer(ctx, tx, s, d));
  const EnsuredQuotation q = TRY(ensureQuotation(ctx, tx, s, customerID, d));
  const std::string revisionCurrency = currency::Normalize(d.Currency);
  // Cut from the number ensureQuotation settled and not from the draft's: if the draft asked for 3
  // and was given 5, the code must end in 05. It is empty above revision 255.
  const std::string shortID = ShortIDForRevision(q.UUID, q.RevisionNumber);

  Time createdAt;
  // The client's name is stored with the revision as recipient_company, because upsertCustomer
  // overwrites the legal name on later saves and an older revision must keep the name it was
  // issued to. The creation time is read back from the row, so the returned record carries the
  // database's value.
  auto revisionID = TRY_WRAP(
      "insert quotation revision " + num(q.RevisionNumber),
      returnedIDAndTime(createdAt, tx.query(
          "INSERT INTO " + s +
              ".quotation_revisions (quotation_id, revision_number, recipient_name, recipient_address, subject, "
              "incoterm, validity_days, payment_term_days, lead_time_days, lead_time_years, lead_time_months, "
              "lead_time_weeks, discount_percent, tax_zone, tax_category, tax_rate_bps, tax_type, service_category, "
              "short_id, signature, sig_key_id, canonical_sha256, issuer_name, currency, recipient_company, note) "
              "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21, "
              "$22, $23, $24, $25, $26) RETURNING id, created_at",
          {q.ID,
           q.RevisionNumber,
           d.RecipientName,
           d.RecipientAddress,
           d.Subject,
           d.Incoterm,
           d.ValidityDays,
           d.PaymentTermDays,
           d.LeadTimeDays,
           d.LeadTimeYears,
           d.LeadTimeMonths,
           d.LeadTimeWeeks,
           d.DiscountPercent,
           d.TaxZone,
           d.TaxCategory,
           d.TaxRateBps,
           d.TaxType,
           d.ServiceCategory,
           shortIDParam(shortID),
           d.Signature,
           d.SigKeyID,
           d.CanonicalSHA256,
           d.IssuerName,
           revisionCurrency,
           d.CustomerName,
           d.Note})));

  TRY(insertItems(tx, s, revisionID, d.Items));

  // Totals are stored as the draft gives them, with no recount from the items. Their row must
  // exist before the quotation is updated below: that update joins on it, and without it would
  // match nothing and raise no error, leaving the archive list on the previous revision.
  const RevisionTotals& t = d.Totals;
  if (auto r =
          tx.query("INSERT INTO " + s +
                       ".quotation_revision_totals (revision_id, original_subtotal, original_discount, "
                       "original_grand_total, marginalized_subtotal, marginalized_discount, "
                       "marginalized_grand_total, tax_amount, marginalized_grand_after_tax, profit_amount, "
                       "nett_profit, ppn_amount, customer_grand_total) "
                       "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
                   {revisionID, static_cast<long long>(t.OriginalSubtotal), static_cast<long long>(t.OriginalDiscount),
                    static_cast<long long>(t.OriginalGrand), static_cast<long long>(t.MarginalizedSubtotal),
                    static_cast<long long>(t.MarginalizedDiscount), static_cast<long long>(t.MarginalizedGrand),
                    static_cast<long long>(t.TaxAmount), static_cast<long long>(t.MarginalizedGrandAfterTax),
                    static_cast<long long>(t.ProfitAmount), static_cast<long long>(t.NettProfit),
                    static_cast<long long>(t.PpnAmount), static_cast<long long>(t.CustomerGrandTotal)});
      !r)
    return fail(wrap("insert quotation revision totals", r.error()));

  // A hash supplied with the draft takes precedence; the PDF bytes are hashed here only when there
  // is none.
  const std::string digest = d.DocumentHash.empty() ? crypto::sha256_hex(d.PDFData.data) : d.DocumentHash;
  if (auto r = tx.query("INSERT INTO " + s +
                            ".quotation_documents (revision_id, html_snapshot, pdf_data, pdf_path, sha256) "
                            "VALUES ($1, $2, $3, $4, $5)",
                        {revisionID, d.HTMLSnapshot, bytesOrNull(d.PDFData.data), nilIfEmptyString(d.PDFPath), digest});
      !r)
    return fail(wrap("insert quotation document", r.error()));

  // The revision just stored is the quotation's newest: the archive list reads it from here, copied
  // from the rows as stored.
  if (auto r = tx.query("UPDATE " + s +
                            ".quotations q SET updated_at = NOW(), listed_revision = r.revision_number, "
                            "listed_recipient_company = r.recipient_company, listed_customer_name = "
                            "COALESCE(NULLIF(r.recipient_company, ''), c.legal_name), listed_subject = r.subject, "
                            "listed_created_at = r.created_at, listed_grand_total = t.customer_grand_total, "
                            "listed_currency = r.currency FROM " +
                            s + ".quotation_revisions r JOIN " + s +
                            ".quotation_revision_totals t ON t.revision_id = r.id, " + s +
                            ".customers c WHERE q.id = $1 AND r.id = $2 AND c.id = q.customer_id",
                        {q.ID, revisionID});
      !r)
    return fail(wrap("update quotation's newest revision", r.error()));

  // The result is put together from the draft and the values settled during the save, without
  // reading the rows again. A field added to the record therefore has to be filled here as well if
  // callers of the save are to see it.
  QuotationRecord out;
  out.ID = q.ID;
  out.UUID = q.UUID;
  out.QuoteNumber = q.QuoteNumber;
  out.RevisionNumber = q.RevisionNumber;
  out.ShortID = shortID;
  out.CreatedAt = createdAt;
  out.CustomerCode = d.CustomerCode;
  out.CustomerName = d.CustomerName;
  out.CustomerAddress = d.CustomerAddress;
  // Assigning through the base class copies the header fields in one step. Fields outside
  // RevisionHeader are not covered by it and need a line of their own.
  static_cast<RevisionHeader&>(out) = d;
  out.Subject = d.Subject;
  out.TaxZone = d.TaxZone;
  out.TaxCategory = d.TaxCategory;
  out.TaxRateBps = d.TaxRateBps;
  out.Items = d.Items;
  out.Totals = d.Totals;
  out.HTMLSnapshot = d.HTMLSnapshot;
  out.PDFData = d.PDFData;
  out.PDFPath = d.PDFPath;
  // The save reports the marginalized grand total; the archive reads report the customer's.
  out.GrandTotal = d.Totals.MarginalizedGrand;
  return out;
}

// Adds the PDF, as bytes, a path or both, to a revision whose document has neither. The update
// itself tests every condition, so of two simultaneous calls only one can succeed: the other waits
// for the row, finds the PDF in place and changes nothing. The query after it only works out which
// error to report.
Result<void> AttachDocument(const Store& store, const Context&, std::int64_t quotationID, std::int16_t revisionNumber,
                            std::string_view pdf, std::string_view pdfPath, std::int64_t attachedBy) {
  Pool* pool = TRY(store.PoolOrError());
  if (pdf.empty() && pdfPath.empty()) return fail("pdf bytes or path are required");
  const std::string s = store.ConfigSchema();
  // An id of zero or below means no one and is sent as NULL. IS NOT DISTINCT FROM treats two NULLs
  // as equal, so no one matches a document without an issuer, while user 7 does not; a plain =
  // would never match NULL.
  const Param who = attachedBy > 0 ? Param(attachedBy) : Param(nullptr);
  // One conditional update: the document takes its PDF once, from whoever issued the revision
  // (no one, for a revision saved without an issuer, and then only by a caller naming no one).
  auto r = TRY_WRAP("attach quotation document",
                    pool->query("UPDATE " + s +
                                    ".quotation_documents d SET pdf_data = $3, pdf_path = $4, attached_by = $5, "
                                    "attached_at = NOW() FROM " + s +
                                    ".quotation_revisions r WHERE d.revision_id = r.id AND r.quotation_id = $1 AND "
                                    "r.revision_number = $2 AND d.pdf_data IS NULL AND d.pdf_path IS NULL AND "
                                    "d.issued_by IS NOT DISTINCT FROM $5",
                                {quotationID, revisionNumber, bytesOrNull(pdf), nilIfEmptyString(pdfPath), who}));
  if (r.affected() > 0) return {};
  auto found = query_row(*pool,
                         "SELECT d.pdf_data IS NOT NULL OR d.pdf_path IS NOT NULL FROM " + s +
                             ".quotation_documents d JOIN " + s +
                             ".quotation_revisions r ON r.id = d.revision_id WHERE r.quotation_id = $1 AND "
                             "r.revision_number = $2",
                         {quotationID, revisionNumber});
  if (!found) {
    if (is(found.error(), ErrNoRows))
      return fail("quotation " + num(quotationID) + " revision " + num(revisionNumber) + " not found");
    return fail(wrap("attach quotation document", found.error()));
  }
  // The attached PDF is tested before the issuer, so once a PDF is in place every caller gets
  // ErrDocumentAlreadyAttached, issuer or not. What remains is a document still without a PDF,
  // which the update passed over because the issuer did not match.
  if (found->boolean(0, 0).value_or(false)) return fail(ErrDocumentAlreadyAttached);
  return fail(ErrNotTheIssuer);
}

}  // namespace kivo::store
