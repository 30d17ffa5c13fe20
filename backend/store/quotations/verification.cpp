/*
 * Reads back what is stored for a quotation revision under its short ID, records the signature
 * over it, and keeps public signing keys. A read cleans up the short ID, fetches one header row
 * and then fills items, sub-items and details from a second query; the public page's read adds
 * colours, line layout and the newest revision number. Signing a new revision is one transaction:
 * save, render, read the evidence through that transaction, sign, store the signature, commit. The
 * header's column list, its count and its scanner share one fixed order, so they have to change
 * together.
 */
#include "backend/store/quotations/verification.h"

#include <map>
#include <utility>

#include "base/text.h"

namespace kivo::store {

KIVO_RECORD_FIELDS(SigningKeyRecord, KIVO_F(CreatedAt), KIVO_F(RetiredAt), KIVO_F(KeyID), KIVO_F(PublicKey),
                   KIVO_F(Active))
KIVO_RECORD_FIELDS(EvidenceSub, KIVO_F(Description), KIVO_F(UoM), KIVO_F(Qty), KIVO_F(UnitPrice), KIVO_F(Total),
                   KIVO_F(DiscountPercent), KIVO_F(Details))
KIVO_RECORD_FIELDS(EvidenceItem, KIVO_F(Description), KIVO_F(UoM), KIVO_F(Qty), KIVO_F(UnitPrice), KIVO_F(Total),
                   KIVO_F(DiscountPercent), KIVO_F(Subs))
KIVO_RECORD_FIELDS(RevisionEvidence, KIVO_F(CreatedAt), KIVO_F(RecipientAddress), KIVO_F(QuoteNumber), KIVO_F(ShortID),
                   KIVO_F(RecipientName), KIVO_F(RecipientCompany), KIVO_F(IssuerName), KIVO_F(Currency),
                   KIVO_F(Subject), KIVO_F(Note), KIVO_F(Incoterm), KIVO_F(CanonicalSHA256), KIVO_F(SigKeyID),
                   KIVO_F(Signature), KIVO_F(Items), KIVO_F(Subtotal), KIVO_F(DiscountAmount), KIVO_F(PpnAmount),
                   KIVO_F(GrandTotal), KIVO_F(ItemCount), KIVO_F(QuotationID), KIVO_F(DiscountPercent),
                   KIVO_F(LeadTimeDays), KIVO_F(LeadTimeYears), KIVO_F(LeadTimeMonths), KIVO_F(LeadTimeWeeks),
                   KIVO_F(PaymentTermDays), KIVO_F(ValidityDays), KIVO_F(RevisionNumber))

namespace {

constexpr std::size_t kShortIDChars = 16;

// The header's columns in the order scanEvidenceHeader reads them; the revision's row id follows.
std::string evidenceHeaderColumns() {
  // The company falls back to the client's current legal name when the revision's own is empty or
  // NULL. The text may refer only to the aliases r, q, c and t that evidenceHeaderFrom sets.
  return "r.short_id, q.id, q.quote_number, r.revision_number, r.recipient_name, r.recipient_address, "
         "COALESCE(NULLIF(r.recipient_company, ''), c.legal_name), r.subject, r.incoterm, r.currency, r.note, "
         "r.validity_days, r.payment_term_days, r.lead_time_days, r.lead_time_years, r.lead_time_months, "
         "r.lead_time_weeks, r.discount_percent, r.created_at, r.signature, r.sig_key_id, r.canonical_sha256, "
         "r.issuer_name, t.marginalized_subtotal, t.marginalized_discount, t.ppn_amount, t.customer_grand_total, r.id";
}
// Offsets 0 to 26 fill the evidence and the row id sits at 27. ReadForVerification puts four
// colours in front, so there the id is column 4 + 28 - 1 = 31 and the newest revision number
// column 32. A column added without raising this count would make both callers take the wrong one
// for the id.
constexpr int kEvidenceHeaderColumns = 28;

// The inner joins mean that a revision without a totals row yields no row and so counts as not
// found. A NULL short_id never matches $1 either, since NULL equals nothing in SQL.
std::string evidenceHeaderFrom(const std::string& s) {
  return " FROM " + s + ".quotation_revisions r JOIN " + s + ".quotations q ON q.id = r.quotation_id JOIN " + s +
         ".customers c ON c.id = q.customer_id JOIN " + s +
         ".quotation_revision_totals t ON t.revision_id = r.id WHERE r.short_id = $1";
}

// Reads row 0 from col onwards, one column per assignment, so the statements must keep the order
// of evidenceHeaderColumns. A number or time that does not read ends the scan with an error, which
// both callers treat as no revision.
Result<RevisionEvidence> scanEvidenceHeader(const Rows& rows, int col) {
  RevisionEvidence ev;
  auto text = [&] { return std::string(rows.text(0, col++)); };
  auto i64 = [&]() -> Result<std::int64_t> { return rows.int64(0, col++); };
  auto i16 = [&]() -> Result<std::int16_t> { return static_cast<std::int16_t>(TRY(rows.int64(0, col++))); };
  ev.ShortID = text();
  ev.QuotationID = TRY(i64());
  ev.QuoteNumber = text();
  ev.RevisionNumber = TRY(i16());
  ev.RecipientName = text();
  ev.RecipientAddress = text();
  ev.RecipientCompany = text();
  ev.Subject = text();
  ev.Incoterm = text();
  ev.Currency = text();
  ev.Note = text();
  ev.ValidityDays = TRY(i16());
  ev.PaymentTermDays = TRY(i16());
  ev.LeadTimeDays = TRY(i16());
  ev.LeadTimeYears = TRY(i16());
  ev.LeadTimeMonths = TRY(i16());
  ev.LeadTimeWeeks = TRY(i16());
  ev.DiscountPercent = TRY(i16());
  ev.CreatedAt = TRY(rows.time(0, col++));
  ev.Signature = text();
  ev.SigKeyID = text();
  ev.CanonicalSHA256 = text();
  ev.IssuerName = text();
  ev.Subtotal = TRY(i64());
  ev.DiscountAmount = TRY(i64());
  ev.PpnAmount = TRY(i64());
  ev.GrandTotal = TRY(i64());
  return ev;
}

// Description, qty, uom, unit price, total and discount percent from col on.
template <class Line>
Result<void> scanLine(const Rows& rows, int row, int col, Line& line) {
  line.Description = rows.text(row, col);
  line.Qty = TRY(rows.int64(row, col + 1));
  line.UoM = rows.text(row, col + 2);
  line.UnitPrice = TRY(rows.int64(row, col + 3));
  line.Total = TRY(rows.int64(row, col + 4));
  line.DiscountPercent = static_cast<std::int16_t>(TRY(rows.int64(row, col + 5)));
  return {};
}

// The revision's items, sub-items and detail lines in one read: every row says which of the three
// it is (kind 0, 1, 2) and rows come items first, each kind in its printed order. Columns: kind, the
// row's own key (item number, sub-item id, owning sub-item id), the owning item's number (sub-items),
// then description, qty, uom, unit price, total and discount percent (empty for detail lines), the
// two ordering keys, and the layout columns: show sub prices, list unit price, discount enabled.
// The layout goes to `layout` when given, one entry per line.
Result<void> readEvidenceLines(Querier& q, const std::string& s, std::int64_t revisionID, RevisionEvidence& ev,
                               std::vector<EvidenceLineLayout>* layout = nullptr) {
  // ORDER BY 1, 10, 11 sorts by kind and then by the two ordering keys. This is what makes one
  // pass enough: when a sub-item arrives all items are known, and when a detail arrives its
  // sub-item has a place. The three branches must yield the same 14 columns, as UNION ALL needs.
  auto rows = TRY_WRAP(
      "get revision lines",
      q.query("SELECT 0 AS kind, item_no AS key, NULL::bigint AS item_no, description, qty, uom, "
              "marginalized_unit_price, marginalized_total, discount_percent, item_no AS o1, 0 AS o2, "
              "show_sub_prices, list_unit_price, discount_enabled FROM " +
                  s + ".quotation_revision_items WHERE revision_id = $1 "
                  "UNION ALL SELECT 1, si.id, i.item_no, si.description, si.qty, si.uom, si.unit_price, si.total, "
                  "si.discount_percent, i.item_no, si.sub_no, FALSE, si.list_unit_price, si.discount_enabled FROM " +
                  s + ".quotation_revision_sub_items si JOIN " + s +
                  ".quotation_revision_items i ON i.id = si.revision_item_id WHERE i.revision_id = $1 "
                  "UNION ALL SELECT 2, d.revision_sub_item_id, NULL, d.description, NULL, NULL, NULL, NULL, NULL, "
                  "d.revision_sub_item_id, d.sub_sub_no, NULL, NULL, NULL FROM " +
                  s + ".quotation_revision_sub_sub_items d JOIN " + s +
                  ".quotation_revision_sub_items si ON si.id = d.revision_sub_item_id JOIN " + s +
                  ".quotation_revision_items i ON i.id = si.revision_item_id WHERE i.revision_id = $1 "
                  "ORDER BY 1, 10, 11",
              {revisionID}));
  // Holds the item number of each entry of ev.Items at the same index, so ev.Items must be empty
  // on entry.
  std::vector<std::int64_t> itemNos;
  // Each sub-item's row id and where it sits, so its detail lines find it.
  std::map<std::int64_t, std::pair<std::size_t, std::size_t>> places;
  // Grows in step with ev.Items, and each entry's Subs with that item's Subs, so one parent index
  // serves both.
  std::vector<EvidenceLineLayout> layouts;
  for (int i = 0; i < rows.size(); ++i) {
    const auto kind = TRY_WRAP("scan revision line", rows.int64(i, 0));
    const auto key = TRY_WRAP("scan revision line", rows.int64(i, 1));
    if (kind == 0) {
      EvidenceItem line;
      TRY_WRAP("scan revision item", scanLine(rows, i, 3, line));
      EvidenceLineLayout shown;
      shown.ShowSubPrices = TRY_WRAP("scan revision item", rows.boolean(i, 11));
      shown.ListUnitPrice = TRY_WRAP("scan revision item", rows.int64(i, 12));
      shown.DiscountEnabled = TRY_WRAP("scan revision item", rows.boolean(i, 13));
      itemNos.push_back(key);
      ev.Items.push_back(std::move(line));
      layouts.push_back(std::move(shown));
    } else if (kind == 1) {
      const auto itemNo = TRY_WRAP("scan revision sub-item", rows.int64(i, 2));
      EvidenceSub sub;
      TRY_WRAP("scan revision sub-item", scanLine(rows, i, 3, sub));
      EvidencePartLayout shown;
      shown.ListUnitPrice = TRY_WRAP("scan revision sub-item", rows.int64(i, 12));
      shown.DiscountEnabled = TRY_WRAP("scan revision sub-item", rows.boolean(i, 13));
      // Searches by printed number: with items 1 and 2, a sub-item of item 2 stops at index 1.
      // Reaching the end means no item row had that number, and the read fails rather than drop
      // the line.
      std::size_t parent = 0;
      while (parent < itemNos.size() && itemNos[parent] != itemNo) ++parent;
      if (parent == itemNos.size())
        return fail("revision sub-item " + std::to_string(itemNo) + " has no parent item");
      // The size is taken before the push below, so it is the index the new sub-item gets: {1, 0}
      // and {1, 1} for the two sub-items of a second item. Indexes stay valid when the vectors
      // reallocate, which pointers would not.
      places[key] = {parent, ev.Items[parent].Subs.size()};
      ev.Items[parent].Subs.push_back(std::move(sub));
      layouts[parent].Subs.push_back(shown);
    } else {
      auto place = places.find(key);
      if (place == places.end()) return fail("revision sub-item detail for unknown sub " + std::to_string(key));
      ev.Items[place->second.first].Subs[place->second.second].Details.emplace_back(rows.text(i, 3));
    }
  }
  ev.ItemCount = static_cast<int>(ev.Items.size());
  // Handed over only after every row was read, so a failure leaves the caller's vector as it was.
  if (layout) *layout = std::move(layouts);
  return {};
}

// The short ID as stored (trimmed, lower case); nothing when it cannot be one.
std::optional<std::string> shortIDKey(std::string_view shortID) {
  std::string key = text::to_lower(text::trim_unicode_space(shortID));
  if (text::code_points(key) != kShortIDChars) return std::nullopt;
  return key;
}

}  // namespace

Result<RevisionEvidence> GetRevisionEvidenceByShortID(const Store& store, const Context&, std::string_view shortID) {
  Pool* pool = TRY(store.PoolOrError());
  return EvidenceOn(*pool, store.ConfigSchema(), shortID);
}

Result<RevisionEvidence> EvidenceOn(Querier& q, const std::string& s, std::string_view shortID) {
  const auto key = shortIDKey(shortID);
  if (!key) return fail(ErrRevisionNotFound);
  auto header = query_row(q, "SELECT " + evidenceHeaderColumns() + evidenceHeaderFrom(s), {*key});
  // A failed query is reported with its cause, and only an empty result becomes
  // ErrRevisionNotFound. This test has to precede the next one, which would otherwise hide the
  // cause.
  if (!header && !is(header.error(), ErrNoRows)) return fail(wrap("read revision evidence", header.error()));
  if (!header) return fail(ErrRevisionNotFound);
  auto scanned = scanEvidenceHeader(*header, 0);
  auto revisionID = header->int64(0, kEvidenceHeaderColumns - 1);
  // A header value that does not read counts as not found, while an error in the lines below is
  // passed on, so evidence with lines missing is never returned.
  if (!scanned || !revisionID) return fail(ErrRevisionNotFound);
  RevisionEvidence ev = std::move(*scanned);
  TRY(readEvidenceLines(q, s, *revisionID, ev));
  return ev;
}

// LEFT JOIN ... ON TRUE keeps the profile row when the lateral subquery finds nothing, so the
// colours still arrive, with NULLs behind them. The profile row with id 1 must exist, or the whole
// read fails. The newest number is taken over all revisions of the quotation, including those
// without a short ID.
Result<VerificationRead> ReadForVerification(const Store& store, const Context&, std::string_view shortID) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  const std::string theme = "SELECT p.theme_p_deep, p.theme_p_accent, p.theme_p_soft, p.theme_p_ink";
  const auto key = shortIDKey(shortID);
  // The colours whether or not the revision is found; the revision's own columns are empty when not.
  auto rows = TRY_WRAP(
      "read revision evidence",
      key ? query_row(*pool,
                      theme + ", e.* FROM " + s + ".company_profile p LEFT JOIN LATERAL (SELECT " +
                          evidenceHeaderColumns() + ", (SELECT MAX(x.revision_number) FROM " + s +
                          ".quotation_revisions x WHERE x.quotation_id = q.id) AS latest" + evidenceHeaderFrom(s) +
                          ") e ON TRUE WHERE p.id = 1",
                      {*key})
          : query_row(*pool, theme + " FROM " + s + ".company_profile p WHERE p.id = 1"));
  VerificationRead out;
  out.Theme = {std::string(rows.text(0, 0)), std::string(rows.text(0, 1)), std::string(rows.text(0, 2)),
               std::string(rows.text(0, 3))};
  constexpr int kFirst = 4;
  // Column 4 is the short ID. A matched row cannot have it NULL, because the lookup compares it
  // with $1, so NULL means that no revision was found. The test on key comes first because without
  // a key the query returned only the four colour columns.
  if (!key || rows.is_null(0, kFirst)) return out;
  auto scanned = scanEvidenceHeader(rows, kFirst);
  auto revisionID = rows.int64(0, kFirst + kEvidenceHeaderColumns - 1);
  auto latest = rows.int64(0, kFirst + kEvidenceHeaderColumns);
  // A row that does not read is no evidence, as GetRevisionEvidenceByShortID has it.
  if (!scanned || !revisionID || !latest) return out;
  RevisionEvidence ev = std::move(*scanned);
  TRY(readEvidenceLines(*pool, s, *revisionID, ev, &out.Layout));
  out.Evidence = std::move(ev);
  out.LatestRevision = static_cast<std::int16_t>(*latest);
  return out;
}

// The short ID goes on untouched: unlike the reads, this needs it in its stored lower-case form.
Result<void> SaveRevisionSignature(const Store& store, const Context&, std::string_view shortID,
                                   std::string_view signature, std::string_view keyID, std::string_view canonicalSHA256) {
  Pool* pool = TRY(store.PoolOrError());
  return signatureOn(*pool, store.ConfigSchema(), shortID, signature, keyID, canonicalSHA256);
}

// A failure before the commit returns with the transaction uncommitted. Both callbacks run while
// it is open, so a slow renderer or signer keeps the written rows locked, and neither can count on
// another connection seeing the revision yet.
Result<QuotationRecord> SaveSignedRevision(const Store& store, const Context& ctx, const RevisionDraft& draft,
                                           const RevisionSigner& sign, const RevisionRenderer& render,
                                           std::int64_t issuedBy) {
  Pool* pool = TRY(store.PoolOrError());
  RevisionDraft checked = draft;
  // The rendered document replaces this before anything commits.
  if (render && checked.HTMLSnapshot.empty()) checked.HTMLSnapshot = "<!-- rendered once numbered -->";
  TRY(validateRevisionDraft(checked));
  const std::string s = store.ConfigSchema();
  auto tx = TRY_WRAP("begin quotation revision transaction", pool->begin());
  QuotationRecord saved = TRY(saveRevisionTx(ctx, tx, s, checked));
  // Revision numbers from 256 on get no short ID. The evidence is looked up by short ID, so there
  // would be nothing to hand to the signer.
  if (saved.ShortID.empty())
    return fail("revision " + std::to_string(saved.RevisionNumber) + " has no short ID and cannot be signed");
  if (render) saved.HTMLSnapshot = TRY(render(saved));
  if (render || issuedBy > 0) {
    const Param who = issuedBy > 0 ? Param(issuedBy) : Param(nullptr);
    TRY_WRAP("insert quotation document",
             tx.query("UPDATE " + s + ".quotation_documents SET html_snapshot = $3, issued_by = $4 WHERE revision_id = "
                          "(SELECT id FROM " + s +
                          ".quotation_revisions WHERE quotation_id = $1 AND revision_number = $2)",
                      {saved.ID, saved.RevisionNumber, saved.HTMLSnapshot, who}));
  }
  // The evidence as the verification page will read it, uncommitted rows included.
  auto evidence = EvidenceOn(tx, s, saved.ShortID);
  if (!evidence) return fail(wrap("read revision evidence", evidence.error()));
  // The evidence was read before signatureOn runs, so its signature fields are what the save
  // stored and not the values returned here.
  RevisionSignatureFields sig = TRY(sign(*evidence));
  TRY(signatureOn(tx, s, saved.ShortID, sig.Signature, sig.SigKeyID, sig.CanonicalSHA256));
  if (auto r = tx.commit(); !r) return fail(wrap("commit quotation revision", r.error()));
  // The record was made before signing, so its signature fields are filled in now, once the commit
  // has gone through. sig is moved from, which is why this follows signatureOn.
  saved.Signature = std::move(sig.Signature);
  saved.SigKeyID = std::move(sig.SigKeyID);
  saved.CanonicalSHA256 = std::move(sig.CanonicalSHA256);
  return saved;
}

// Signed means that the signature column is not empty. Zero affected rows cannot tell a signed
// revision from an unknown short ID, so one message covers both. Repeating the same signature is
// refused too.
Result<void> signatureOn(Querier& q, const std::string& s, std::string_view shortID, std::string_view signature,
                         std::string_view keyID, std::string_view canonicalSHA256) {
  // One conditional update: of two concurrent signings exactly one finds the signature still empty.
  auto r = TRY_WRAP("save revision signature",
                    q.query("UPDATE " + s +
                                ".quotation_revisions SET signature = $2, sig_key_id = $3, canonical_sha256 = $4 "
                                "WHERE short_id = $1 AND signature = ''",
                            {shortID, signature, keyID, canonicalSHA256}));
  if (r.affected() == 0) return fail("revision " + text::quote(shortID) + " already signed or missing");
  return {};
}

// The pool is asked for first, so an unopened store reports itself even for blank arguments.
// Trimming serves the blank check alone; both values are stored as passed. A known key id inserts
// nothing and still succeeds, so success does not show that this public key is the one stored.
Result<void> RegisterSigningKey(const Store& store, const Context&, std::string_view keyID, std::string_view publicKey) {
  Pool* pool = TRY(store.PoolOrError());
  if (text::trim_unicode_space(keyID).empty() || text::trim_unicode_space(publicKey).empty())
    return fail("signing key id and public key are required");
  TRY_WRAP("register signing key",
           pool->query("INSERT INTO " + store.ConfigSchema() +
                           ".signing_keys (key_id, public_key) VALUES ($1, $2) ON CONFLICT (key_id) DO NOTHING",
                       {keyID, publicKey}));
  return {};
}

// Past the pool check every failure, a failed query included, gives the same not found text.
// Inactive and retired keys are returned too, so the caller has to look at Active and RetiredAt.
Result<SigningKeyRecord> GetSigningKey(const Store& store, const Context&, std::string_view keyID) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string notFound = "signing key " + text::quote(keyID) + " not found";
  auto rows = query_row(*pool,
                        "SELECT key_id, public_key, active, created_at, retired_at FROM " + store.ConfigSchema() +
                            ".signing_keys WHERE key_id = $1",
                        {keyID});
  if (!rows) return fail(notFound);
  SigningKeyRecord key;
  key.KeyID = rows->text(0, 0);
  key.PublicKey = rows->text(0, 1);
  auto active = rows->boolean(0, 2);
  auto created = rows->time(0, 3);
  if (!active || !created) return fail(notFound);
  key.Active = *active;
  key.CreatedAt = *created;
  // NULL means not retired and leaves RetiredAt empty. A value that is there but does not read
  // must not pass for that, so it fails the lookup.
  if (!rows->is_null(0, 4)) {
    auto retired = rows->time(0, 4);
    if (!retired) return fail(notFound);
    key.RetiredAt = *retired;
  }
  return key;
}

}  // namespace kivo::store
