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

const Error& firstError(std::initializer_list<const Error*> errors) {
  for (const Error* e : errors)
    if (e) return *e;
  static const Error none{"unknown failure"};
  return none;
}

Result<RevisionEvidence> scanEvidenceHeader(const Rows& rows) {
  RevisionEvidence ev;
  int col = 0;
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

}  // namespace

Result<RevisionEvidence> GetRevisionEvidenceByShortID(const Store& store, const Context&, std::string_view shortID) {
  Pool* pool = TRY(store.poolOrError());
  return EvidenceOn(*pool, store.configSchema(), shortID);
}

Result<RevisionEvidence> EvidenceOn(Querier& q, const std::string& s, std::string_view shortID) {
  const std::string key = text::to_lower(text::trim_unicode_space(shortID));
  if (text::code_points(key) != kShortIDChars) return fail(ErrRevisionNotFound);

  auto header = query_row(
      q,
      "SELECT r.short_id, q.id, q.quote_number, r.revision_number, r.recipient_name, r.recipient_address, "
      "COALESCE(NULLIF(r.recipient_company, ''), c.legal_name), r.subject, r.incoterm, r.currency, r.note, "
      "r.validity_days, r.payment_term_days, r.lead_time_days, r.lead_time_years, r.lead_time_months, "
      "r.lead_time_weeks, r.discount_percent, r.created_at, r.signature, r.sig_key_id, r.canonical_sha256, "
      "r.issuer_name, t.marginalized_subtotal, t.marginalized_discount, t.ppn_amount, t.customer_grand_total, r.id "
      "FROM " +
          s + ".quotation_revisions r JOIN " + s + ".quotations q ON q.id = r.quotation_id JOIN " + s +
          ".customers c ON c.id = q.customer_id JOIN " + s +
          ".quotation_revision_totals t ON t.revision_id = r.id WHERE r.short_id = $1",
      {key});
  if (!header && !is(header.error(), ErrNoRows)) return fail(wrap("read revision evidence", header.error()));
  if (!header) return fail(ErrRevisionNotFound);
  auto scanned = scanEvidenceHeader(*header);
  auto revisionID = header->int64(0, 27);
  if (!scanned || !revisionID) return fail(ErrRevisionNotFound);
  RevisionEvidence ev = std::move(*scanned);

  auto items = q.query("SELECT item_no, description, qty, uom, marginalized_unit_price, marginalized_total, "
                           "discount_percent FROM " +
                               s + ".quotation_revision_items WHERE revision_id = $1 ORDER BY item_no",
                           {*revisionID});
  if (!items) return fail(wrap("get revision items", items.error()));
  std::vector<std::int64_t> itemNos;
  for (int i = 0; i < items->size(); ++i) {
    auto itemNo = items->int64(i, 0);
    EvidenceItem line;
    auto scannedLine = scanLine(*items, i, 1, line);
    if (!itemNo || !scannedLine)
      return fail(wrap("scan revision item",
                       firstError({itemNo ? nullptr : &itemNo.error(), scannedLine ? nullptr : &scannedLine.error()})));
    itemNos.push_back(*itemNo);
    ev.Items.push_back(std::move(line));
  }

  auto subs = TRY_WRAP("get revision sub-items",
                       q.query("SELECT si.id, i.item_no, si.description, si.qty, si.uom, si.unit_price, si.total, "
                               "si.discount_percent FROM " +
                                   s + ".quotation_revision_sub_items si JOIN " + s +
                                   ".quotation_revision_items i ON i.id = si.revision_item_id WHERE i.revision_id = $1 "
                                   "ORDER BY i.item_no, si.sub_no",
                               {*revisionID}));
  // Each sub-item's row id and where it sits, so its detail lines find it.
  std::map<std::int64_t, std::pair<std::size_t, std::size_t>> places;
  for (int i = 0; i < subs.size(); ++i) {
    auto subID = subs.int64(i, 0);
    auto itemNo = subs.int64(i, 1);
    EvidenceSub sub;
    auto scannedSub = scanLine(subs, i, 2, sub);
    if (!subID || !itemNo || !scannedSub)
      return fail(wrap("scan revision sub-item",
                       firstError({subID ? nullptr : &subID.error(), itemNo ? nullptr : &itemNo.error(),
                                   scannedSub ? nullptr : &scannedSub.error()})));
    std::size_t parent = 0;
    while (parent < itemNos.size() && itemNos[parent] != *itemNo) ++parent;
    if (parent == itemNos.size())
      return fail("revision sub-item " + std::to_string(*itemNo) + " has no parent item");
    places[*subID] = {parent, ev.Items[parent].Subs.size()};
    ev.Items[parent].Subs.push_back(std::move(sub));
  }

  auto details = q.query("SELECT d.revision_sub_item_id, d.description FROM " + s +
                                 ".quotation_revision_sub_sub_items d JOIN " + s +
                                 ".quotation_revision_sub_items si ON si.id = d.revision_sub_item_id JOIN " + s +
                                 ".quotation_revision_items i ON i.id = si.revision_item_id WHERE i.revision_id = $1 "
                                 "ORDER BY d.revision_sub_item_id, d.sub_sub_no",
                             {*revisionID});
  if (!details) return fail(wrap("get revision sub-item details", details.error()));
  for (int i = 0; i < details->size(); ++i) {
    auto subID = TRY_WRAP("scan revision sub-item detail", details->int64(i, 0));
    auto place = places.find(subID);
    if (place == places.end()) return fail("revision sub-item detail for unknown sub " + std::to_string(subID));
    ev.Items[place->second.first].Subs[place->second.second].Details.emplace_back(details->text(i, 1));
  }

  ev.ItemCount = static_cast<int>(ev.Items.size());
  return ev;
}

Result<void> SaveRevisionSignature(const Store& store, const Context&, std::string_view shortID,
                                   std::string_view signature, std::string_view keyID, std::string_view canonicalSHA256) {
  Pool* pool = TRY(store.poolOrError());
  return signatureOn(*pool, store.configSchema(), shortID, signature, keyID, canonicalSHA256);
}

Result<QuotationRecord> SaveSignedRevision(const Store& store, const Context& ctx, const RevisionDraft& draft,
                                           const RevisionSigner& sign, const RevisionRenderer& render,
                                           std::int64_t issuedBy) {
  Pool* pool = TRY(store.poolOrError());
  RevisionDraft checked = draft;
  // The rendered document replaces this before anything commits.
  if (render && checked.HTMLSnapshot.empty()) checked.HTMLSnapshot = "<!-- rendered once numbered -->";
  TRY(validateRevisionDraft(checked));
  const std::string s = store.configSchema();
  auto tx = TRY_WRAP("begin quotation revision transaction", pool->begin());
  QuotationRecord saved = TRY(saveRevisionTx(ctx, tx, s, checked));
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
  RevisionSignatureFields sig = TRY(sign(*evidence));
  TRY(signatureOn(tx, s, saved.ShortID, sig.Signature, sig.SigKeyID, sig.CanonicalSHA256));
  if (auto r = tx.commit(); !r) return fail(wrap("commit quotation revision", r.error()));
  saved.Signature = std::move(sig.Signature);
  saved.SigKeyID = std::move(sig.SigKeyID);
  saved.CanonicalSHA256 = std::move(sig.CanonicalSHA256);
  return saved;
}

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

Result<void> RegisterSigningKey(const Store& store, const Context&, std::string_view keyID, std::string_view publicKey) {
  Pool* pool = TRY(store.poolOrError());
  if (text::trim_unicode_space(keyID).empty() || text::trim_unicode_space(publicKey).empty())
    return fail("signing key id and public key are required");
  TRY_WRAP("register signing key",
           pool->query("INSERT INTO " + store.configSchema() +
                           ".signing_keys (key_id, public_key) VALUES ($1, $2) ON CONFLICT (key_id) DO NOTHING",
                       {keyID, publicKey}));
  return {};
}

Result<SigningKeyRecord> GetSigningKey(const Store& store, const Context&, std::string_view keyID) {
  Pool* pool = TRY(store.poolOrError());
  const std::string notFound = "signing key " + text::quote(keyID) + " not found";
  auto rows = query_row(*pool,
                        "SELECT key_id, public_key, active, created_at, retired_at FROM " + store.configSchema() +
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
  if (!rows->is_null(0, 4)) {
    auto retired = rows->time(0, 4);
    if (!retired) return fail(notFound);
    key.RetiredAt = *retired;
  }
  return key;
}

Result<std::int16_t> LatestRevisionNumber(const Store& store, const Context&, std::int64_t quotationID) {
  Pool* pool = TRY(store.poolOrError());
  auto rows = TRY_WRAP("latest revision", query_row(*pool,
                                                    "SELECT MAX(revision_number) FROM " + store.configSchema() +
                                                        ".quotation_revisions WHERE quotation_id = $1",
                                                    {quotationID}));
  // No revisions leave the maximum NULL, which does not read as a number.
  auto n = TRY_WRAP("latest revision", rows.int64(0, 0));
  return static_cast<std::int16_t>(n);
}

}  // namespace kivo::store
