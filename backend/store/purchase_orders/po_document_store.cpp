/*
 * Keeps the customer's PDF for a purchase order as a series of numbered versions in one table,
 * with at most one row active at a time. Attaching and removing both open a transaction, lock the
 * purchase order row, change the active row and commit, while the reads go straight to the pool
 * without that lock. Replaced and removed versions stay in the table with their bytes and can
 * still be fetched by number. Queries that return whole documents share one column list and one
 * scanner, which must agree on order and on whether the bytes are included.
 */
#include "backend/store/purchase_orders/po_document_store.h"

#include "backend/pdf_structure/pdf_structure.h"
#include "backend/store/organizations/organizations.h"
#include "backend/store/purchase_orders/purchase_orders.h"
#include "base/crypto.h"
#include "base/text.h"

namespace kivo::store {

namespace {

constexpr std::string_view kDocumentContentType = "application/pdf";
constexpr std::string_view kDefaultDocumentFilename = "customer-po.pdf";
// Counted in code points, not bytes: 255 two-byte letters are kept whole and take 510 bytes.
constexpr std::size_t kMaxDocumentFilenameChars = 255;

// The columns of scanDocument in its order; the bytes follow the version when asked for.
std::string documentColumns(bool withData, std::string_view alias = "") {
  // With alias "d" the first column becomes "d.id". The join with purchase_orders needs this
  // because both tables have id and org_id.
  const std::string p = alias.empty() ? "" : std::string(alias) + ".";
  std::string cols = p + "id, " + p + "uuid::text, " + p + "org_id::text, " + p + "purchase_order_id, " + p + "version, ";
  if (withData) cols += p + "pdf_data, ";
  cols += p + "sha256, " + p + "size_bytes, " + p + "content_type, " + p + "original_filename, " + p + "uploaded_by, " +
          p + "uploaded_at, " + p + "active, " + p + "replaced_at, " + p + "removed_at, " + p + "removed_by";
  return cols;
}

// Reads by position, so withData must match the flag given to documentColumns for the same query.
// A mismatch shifts each column from sha256 onwards by one.
Result<PurchaseOrderDocument> scanDocument(const Rows& rows, int row, bool withData) {
  PurchaseOrderDocument d;
  int col = 0;
  d.ID = TRY(rows.int64(row, col++));
  d.UUID = std::string(rows.text(row, col++));
  d.OrgID = std::string(rows.text(row, col++));
  d.PurchaseOrderID = TRY(rows.int64(row, col++));
  d.Version = static_cast<std::int32_t>(TRY(rows.int64(row, col++)));
  if (withData) d.Data.data = TRY(rows.bytes(row, col++));
  d.SHA256 = std::string(rows.text(row, col++));
  d.SizeBytes = TRY(rows.int64(row, col++));
  d.ContentType = std::string(rows.text(row, col++));
  d.OriginalFilename = std::string(rows.text(row, col++));
  d.UploadedBy = TRY(rows.int64(row, col++));
  d.UploadedAt = TRY(rows.time(row, col++));
  d.Active = TRY(rows.boolean(row, col++));
  // The last three columns may be NULL and then leave their field unset. The index moves on in a
  // separate step, so a skipped value doesn't shift the next one.
  if (!rows.is_null(row, col)) d.ReplacedAt = TRY(rows.time(row, col));
  ++col;
  if (!rows.is_null(row, col)) d.RemovedAt = TRY(rows.time(row, col));
  ++col;
  if (!rows.is_null(row, col)) d.RemovedBy = TRY(rows.int64(row, col));
  return d;
}

// Serialises attach and removal of one purchase order's document; the purchase order's version
// stays as it is.
Result<void> lockPurchaseOrderForDocument(const Context&, Tx& tx, const std::string& schema, const std::string& orgID,
                                          std::int64_t purchaseOrderID) {
  // The parent row is locked because a purchase order without documents has no document row to
  // lock. FOR UPDATE holds it until the transaction ends, and the org_id condition makes another
  // organization's order look the same as a missing one.
  auto rows = tx.query("SELECT id FROM " + schema + ".purchase_orders WHERE id = $1 AND org_id = $2 FOR UPDATE",
                       {purchaseOrderID, orgID});
  if (!rows)
    return fail(wrap("lock purchase order " + std::to_string(purchaseOrderID) + " for its document", rows.error()));
  if (rows->empty()) return fail(ErrPurchaseOrderNotFound);
  return {};
}

// A positive version selects that version whether or not it is active; zero or less selects the
// active one. The bytes are loaded in both cases.
Result<PurchaseOrderDocument> getPurchaseOrderDocument(const Store& store, const Context& ctx,
                                                       std::int64_t purchaseOrderID, std::int64_t version) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (purchaseOrderID <= 0) return fail(ErrCustomerPODocumentNotFound);
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  // The join checks ownership in the same query that loads the document, so an unknown order,
  // another organization's order and a missing version all end in the same not-found error.
  std::string sql = "SELECT " + documentColumns(true, "d") + " FROM " + s + ".purchase_order_documents d JOIN " + s +
                    ".purchase_orders po ON po.id = d.purchase_order_id WHERE d.purchase_order_id = $1 AND po.org_id = $2";
  Params params{purchaseOrderID, org.ID};
  if (version > 0) {
    sql += " AND d.version = $3";
    // Added only together with the $3 condition, so the parameter count matches the placeholders.
    params.emplace_back(version);
  } else {
    sql += " AND d.active";
  }
  auto rows = pool->query(sql, params);
  if (!rows) return fail(rows.error());
  if (rows->empty()) return fail(ErrCustomerPODocumentNotFound);
  return scanDocument(*rows, 0, true);
}

}  // namespace

// Checks without locking, and takes a Querier so that the caller decides what the query runs on;
// GetPurchaseOrderDocumentState passes the pool.
Result<void> requirePurchaseOrderInOrg(const Context&, Querier& q, const std::string& schema, const std::string& orgID,
                                       std::int64_t purchaseOrderID) {
  auto rows = TRY_WRAP(
      "check purchase order " + std::to_string(purchaseOrderID),
      q.query("SELECT id FROM " + schema + ".purchase_orders WHERE id = $1 AND org_id = $2", {purchaseOrderID, orgID}));
  if (rows.empty()) return fail(ErrPurchaseOrderNotFound);
  return {};
}

// Reduces an uploaded name to its last path element, drops control characters and caps the length.
// "C:\docs\PO 7.pdf" becomes "PO 7.pdf", while an empty name, "/" or ".." falls back to the
// default filename.
std::string cleanPurchaseOrderDocumentFilename(std::string_view name) {
  std::string path(text::trim_unicode_space(name));
  // Windows separators become slashes so that the search below splits both path styles.
  for (char& c : path)
    if (c == '\\') c = '/';

  // The last path element, as a base-name function gives it.
  std::string base;
  if (path.empty()) {
    base = ".";
  } else {
    // Trailing slashes are ignored: for "a/b/" end drops from 4 to 3, the slash is found at 1, and
    // the base is "b".
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) {
      base = "/";
    } else {
      std::size_t slash = path.rfind('/', end - 1);
      base = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash == std::string::npos ? 0 : slash + 1));
    }
  }
  if (base == "." || base == "/" || base == "..") base.clear();

  std::string kept;
  std::size_t count = 0;
  // next_code_point advances i, so the loop has no increment of its own. Skipped control
  // characters don't count towards the limit.
  for (std::size_t i = 0; i < base.size() && count < kMaxDocumentFilenameChars;) {
    char32_t cp = text::next_code_point(base, i);
    if (cp < 0x20 || cp == 0x7f) continue;
    text::append_utf8(kept, cp);
    ++count;
  }
  // Trimming and the dot checks are repeated because filtering can create new cases: a control
  // character between two dots leaves "..", and cutting at the limit can leave a trailing space.
  std::string cleaned(text::trim_unicode_space(kept));
  if (cleaned.empty() || cleaned == "." || cleaned == "..") return std::string(kDefaultDocumentFilename);
  return cleaned;
}

// Stores the upload as the new active version, or returns the current one if the content is the
// same. Arguments and the PDF are checked before the transaction begins, so a rejected upload
// never takes the lock.
Result<PurchaseOrderDocument> AttachPurchaseOrderDocument(const Store& store, const Context& ctx,
                                                          const PurchaseOrderDocumentUpload& upload) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (upload.PurchaseOrderID <= 0) return fail(ErrPurchaseOrderNotFound);
  if (upload.UploadedBy <= 0) return fail(wrap_detail(pdf_structure::ErrCustomerPOInvalidPDF, "the uploader is required"));
  TRY(pdf_structure::ValidatePurchaseOrderPDF(upload.Data.data));

  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto tx = TRY_WRAP("begin purchase order document transaction", pool->begin());
  // Must come before the reads below: the duplicate check, the limits and the next version number
  // all rely on no other attach or removal running for this order.
  TRY(lockPurchaseOrderForDocument(ctx, tx, s, org.ID, upload.PurchaseOrderID));

  // The same file again is the version already active, not a new one.
  const std::string digest = crypto::sha256_hex(upload.Data.data);
  auto active = TRY_WRAP("read the active purchase order document",
                         tx.query("SELECT " + documentColumns(false) + " FROM " + s +
                                      ".purchase_order_documents WHERE purchase_order_id = $1 AND active",
                                  {upload.PurchaseOrderID}));
  if (!active.empty()) {
    PurchaseOrderDocument current = TRY(scanDocument(active, 0, false));
    // Only the active version is compared, so uploading an older, replaced file again creates a
    // new version.
    if (current.SHA256 == digest && current.SizeBytes == static_cast<std::int64_t>(upload.Data.data.size())) {
      // The row was read without its bytes, so they come from the upload. The filename, uploader
      // and time stay those of the stored version.
      current.Data = upload.Data;
      return current;
    }
  }
  // Counts replaced and removed versions too, so removing a document frees no room. COALESCE
  // covers the first upload, where SUM over no rows is NULL.
  auto kept = TRY_WRAP("count purchase order document versions",
                       query_row(tx,
                                 "SELECT COUNT(*), COALESCE(SUM(size_bytes), 0) FROM " + s +
                                     ".purchase_order_documents WHERE purchase_order_id = $1",
                                 {upload.PurchaseOrderID}));
  const std::int64_t versions = TRY(kept.int64(0, 0));
  const std::int64_t bytes = TRY(kept.int64(0, 1));
  // A total that lands exactly on the byte limit is accepted; a count already at the version limit
  // is refused, since this upload would add one more.
  if (versions >= kCustomerPOMaxVersions ||
      bytes + static_cast<std::int64_t>(upload.Data.data.size()) > kCustomerPOMaxStoredBytes)
    return fail(ErrCustomerPOVersionLimit);

  // Runs before the insert so that two rows are never active together. Closing no row is normal,
  // for a first upload or after a removal.
  auto closed = TRY_WRAP("close the active purchase order document",
                         tx.query("UPDATE " + s +
                                      ".purchase_order_documents SET active = FALSE, replaced_at = NOW() "
                                      "WHERE purchase_order_id = $1 AND active",
                                  {upload.PurchaseOrderID}));
  if (closed.affected() > 1)
    return fail("purchase order " + std::to_string(upload.PurchaseOrderID) + " had " +
                std::to_string(closed.affected()) + " active documents despite the active-pointer index");

  // Takes the maximum over all rows, so numbers are not reused: with versions 1 to 3 and 3
  // removed, the next is 4. Without rows it is 1.
  auto next = TRY_WRAP("allocate purchase order document version",
                       query_row(tx,
                                 "SELECT COALESCE(MAX(version), 0) + 1 FROM " + s +
                                     ".purchase_order_documents WHERE purchase_order_id = $1",
                                 {upload.PurchaseOrderID}));
  auto version = next.int64(0, 0);
  if (!version) return fail(wrap("allocate purchase order document version", version.error()));

  // Filled before the insert so that the stored values and the returned document come from the
  // same fields; the id, UUID and upload time are added from the RETURNING row.
  PurchaseOrderDocument doc;
  doc.OrgID = org.ID;
  doc.PurchaseOrderID = upload.PurchaseOrderID;
  doc.Version = static_cast<std::int32_t>(*version);
  doc.Data = upload.Data;
  doc.SHA256 = digest;
  doc.SizeBytes = static_cast<std::int64_t>(upload.Data.data.size());
  doc.ContentType = std::string(kDocumentContentType);
  doc.OriginalFilename = cleanPurchaseOrderDocumentFilename(upload.Filename);
  doc.UploadedBy = upload.UploadedBy;
  doc.Active = true;

  auto inserted = TRY_WRAP(
      "store purchase order document",
      query_row(tx,
                "INSERT INTO " + s +
                    ".purchase_order_documents (org_id, purchase_order_id, version, pdf_data, sha256, size_bytes, "
                    "content_type, "
                    "original_filename, uploaded_by, active) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, TRUE) "
                    "RETURNING id, uuid::text, uploaded_at",
                {org.ID, doc.PurchaseOrderID, static_cast<long long>(doc.Version), store::Bytes{doc.Data.data},
                 doc.SHA256, doc.SizeBytes, doc.ContentType, doc.OriginalFilename, doc.UploadedBy}));
  auto id = TRY_WRAP("store purchase order document", inserted.int64(0, 0));
  auto uploadedAt = TRY_WRAP("store purchase order document", inserted.time(0, 2));
  doc.ID = id;
  doc.UUID = std::string(inserted.text(0, 1));
  doc.UploadedAt = uploadedAt;

  if (auto r = tx.commit(); !r) return fail(wrap("commit purchase order document", r.error()));
  return doc;
}

// Returns the versions newest first, without their bytes, plus the active one if there is one. An
// existing order without documents gives an empty state, not an error.
Result<PurchaseOrderDocumentState> GetPurchaseOrderDocumentState(const Store& store, const Context& ctx,
                                                                 std::int64_t purchaseOrderID) {
  Organization org = TRY(RequireOrg(store, ctx));
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  if (auto r = requirePurchaseOrderInOrg(ctx, *pool, s, org.ID, purchaseOrderID); !r) {
    // Callers of the document reads get one not-found error, whether the order or its document is
    // missing.
    if (r.error().same(ErrPurchaseOrderNotFound)) return fail(ErrCustomerPODocumentNotFound);
    return fail(r.error());
  }
  auto rows = TRY_WRAP("load purchase order documents",
                       pool->query("SELECT " + documentColumns(false) + " FROM " + s +
                                       ".purchase_order_documents WHERE purchase_order_id = $1 ORDER BY version DESC",
                                   {purchaseOrderID}));
  PurchaseOrderDocumentState state;
  state.Versions.reserve(static_cast<std::size_t>(rows.size()));
  for (int i = 0; i < rows.size(); ++i) {
    PurchaseOrderDocument d = TRY(scanDocument(rows, i, false));
    // Copied here because d is moved into the list on the next line.
    if (d.Active && !state.Document) state.Document = d;
    state.Versions.push_back(std::move(d));
  }
  return state;
}

Result<PurchaseOrderDocument> GetActivePurchaseOrderDocument(const Store& store, const Context& ctx,
                                                             std::int64_t purchaseOrderID) {
  // Version 0 asks the shared loader for the active document.
  return getPurchaseOrderDocument(store, ctx, purchaseOrderID, 0);
}

Result<PurchaseOrderDocument> GetPurchaseOrderDocumentVersion(const Store& store, const Context& ctx,
                                                              std::int64_t purchaseOrderID, std::int64_t version) {
  // Rejected here because the shared loader would take zero or a negative number as a request for
  // the active document.
  if (version <= 0) return fail(wrap_detail(pdf_structure::ErrCustomerPOInvalidPDF, "document version must be positive"));
  return getPurchaseOrderDocument(store, ctx, purchaseOrderID, version);
}

// Marks the active version as removed and keeps its row and bytes. The order is left without an
// active document; the previous version is not reactivated.
Result<PurchaseOrderDocument> RemovePurchaseOrderDocument(const Store& store, const Context& ctx,
                                                          const PurchaseOrderDocumentRemoval& removal) {
  Organization org = TRY(RequireOrg(store, ctx));
  if (removal.PurchaseOrderID <= 0) return fail(ErrCustomerPODocumentNotFound);
  if (!removal.Confirmed) return fail(ErrCustomerPORemovalUnconfirmed);
  if (removal.RemovedBy <= 0) return fail(wrap_detail(pdf_structure::ErrCustomerPOInvalidPDF, "the actor is required"));

  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto tx = TRY_WRAP("begin purchase order document removal", pool->begin());
  if (auto r = lockPurchaseOrderForDocument(ctx, tx, s, org.ID, removal.PurchaseOrderID); !r) {
    if (r.error().same(ErrPurchaseOrderNotFound)) return fail(ErrCustomerPODocumentNotFound);
    return fail(r.error());
  }
  // RETURNING yields the row after the update, so the result is already inactive and carries the
  // removal time and actor. replaced_at is left alone, which keeps a removal distinct from a
  // replacement.
  auto rows = TRY_WRAP(
      "remove purchase order document",
      tx.query("UPDATE " + s + ".purchase_order_documents SET active = FALSE, removed_at = NOW(), " +
                   "removed_by = $2 WHERE purchase_order_id = $1 AND active RETURNING " + documentColumns(false),
               {removal.PurchaseOrderID, removal.RemovedBy}));
  // No active row means nothing was attached or it was already removed, so a second removal
  // reports not found.
  if (rows.empty()) return fail(ErrCustomerPODocumentNotFound);
  PurchaseOrderDocument removed = TRY(scanDocument(rows, 0, false));
  if (auto r = tx.commit(); !r) return fail(wrap("commit purchase order document removal", r.error()));
  return removed;
}

}  // namespace kivo::store
