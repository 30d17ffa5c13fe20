/*
 * Stores and reads rows of quotation_drafts with single SQL statements on the store's pool. Both
 * writers take the same road: the content checks, then the client check if a client is named, then
 * one INSERT or UPDATE whose RETURNING clause hands back the stored row. CreateDraft also settles
 * the currency before the client check. Whole drafts come back through one column list and one
 * scanner, while the list reads a shorter set of its own. Failures of the database are wrapped
 * with the operation's name; a draft that matches no row gives ErrDraftNotFound instead.
 */
#include "backend/store/quotations/drafts.h"

#include "backend/currency/currency.h"
#include "base/text.h"

namespace kivo::store {

namespace {

// The order is a contract with scanDraft, which reads these columns by position, 0 to 9. A column
// added or moved here must move there too; INSERT, UPDATE and GetDraft all share the list.
constexpr std::string_view kDraftColumns =
    "id, label, subject, customer_name, customer_id, item_count, currency, payload, created_at, updated_at";

// Reads row 0 without asking whether there is one, so UpdateDraft and GetDraft test for an empty
// result first.
Result<Draft> scanDraft(const Rows& rows) {
  Draft d;
  d.ID = TRY(rows.int64(0, 0));
  d.Label = rows.text(0, 1);
  d.Subject = rows.text(0, 2);
  d.CustomerName = rows.text(0, 3);
  // A NULL client leaves the optional empty, which keeps "no client" apart from a client code of
  // 0.
  if (!rows.is_null(0, 4)) d.CustomerID = TRY(rows.int64(0, 4));
  d.ItemCount = static_cast<std::int32_t>(TRY(rows.int64(0, 5)));  // an INTEGER column
  d.Currency = rows.text(0, 6);
  d.Payload.text = rows.text(0, 7);
  d.CreatedAt = TRY(rows.time(0, 8));
  d.UpdatedAt = TRY(rows.time(0, 9));
  return d;
}

// The checks every write makes before it touches a draft.
Result<void> checkContent(const DraftContent& content) {
  // Only emptiness is refused here. Text that is not JSON passes this check and is refused by the
  // INSERT or UPDATE itself, as a wrapped database error.
  if (content.Payload.empty()) return fail("draft payload is required");
  if (content.ItemCount < 0) return fail("draft item count cannot be negative");
  return {};
}

// An absent code is bound as SQL NULL, which is how an update clears a stored client.
Param customerParam(const std::optional<std::int64_t>& code) {
  if (!code) return nullptr;
  return static_cast<long long>(*code);
}

}  // namespace

// Blankness is judged after trimming, so a lone tab becomes "IDR" just as an empty string does,
// and " usd " becomes "USD".
Result<std::string> checkDraftCurrency(std::string_view code) {
  std::string normalized = text::to_upper(text::trim_unicode_space(code));
  if (normalized.empty()) normalized = "IDR";
  if (currency::Lookup(normalized)) return normalized;
  std::string codes;
  for (const std::string& c : currency::Codes()) codes += (codes.empty() ? "" : ", ") + c;
  // The refusal quotes the code as it was given, spaces included, not its normalized form.
  return fail("draft currency " + text::quote(code) + " is not supported (want one of: " + codes + ")");
}

// The number is matched against customer_code, not against the customers' row id, although drafts
// carry it in a field named CustomerID.
Result<void> requireClient(const Store& store, const Context&, std::int64_t code) {
  Pool* pool = TRY(store.PoolOrError());
  // The code travels as bigint: one beyond the column's range is simply not found, not an error.
  auto rows = pool->query("SELECT EXISTS (SELECT 1 FROM " + store.ConfigSchema() +
                              ".customers WHERE customer_code = $1::bigint)",
                          {static_cast<long long>(code)});
  const std::string what = "check client " + std::to_string(code);
  if (!rows) return fail(wrap(what, rows.error()));
  if (rows->empty()) return fail(wrap(what, ErrNoRows));
  // EXISTS yields one row whether or not a client matches, so the answer lies in the value, "t" or
  // "f", and not in the row count.
  if (rows->text(0, 0) != "t") return fail(wrap_detail(ErrClientNotFound, "client " + std::to_string(code)));
  return {};
}

// Content and currency are checked before the client because they need no round trip. With several
// faults at once the caller hears of the first in that order.
Result<Draft> CreateDraft(const Store& store, const Context& ctx, std::int64_t userID, const DraftContent& content,
                          std::string_view currency) {
  Pool* pool = TRY(store.PoolOrError());
  TRY(checkContent(content));
  const std::string code = TRY(checkDraftCurrency(currency));
  if (content.CustomerID) TRY(requireClient(store, ctx, *content.CustomerID));
  auto rows = TRY_WRAP(
      "create draft",
      query_row(*pool,
                "INSERT INTO " + store.ConfigSchema() +
                    ".quotation_drafts (user_id, label, subject, customer_name, customer_id, item_count, "
                    "currency, payload) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING " +
                    std::string(kDraftColumns),
                {static_cast<long long>(userID), content.Label, content.Subject, content.CustomerName,
                 customerParam(content.CustomerID), static_cast<long long>(content.ItemCount), code, content.Payload}));
  auto d = scanDraft(rows);
  if (!d) return fail(wrap("create draft", d.error()));
  return d;
}

// $1 and $2 pick the row by draft and owner, and the new values start at $3. Every content column
// is overwritten, so a caller must pass the whole content and not just what changed.
Result<Draft> UpdateDraft(const Store& store, const Context& ctx, std::int64_t id, std::int64_t userID,
                          const DraftContent& content) {
  Pool* pool = TRY(store.PoolOrError());
  TRY(checkContent(content));
  if (content.CustomerID) TRY(requireClient(store, ctx, *content.CustomerID));
  auto rows =
      TRY_WRAP("update draft",
               pool->query("UPDATE " + store.ConfigSchema() +
                               ".quotation_drafts SET label = $3, subject = $4, customer_name = $5, customer_id = $6, "
                               "item_count = $7, payload = $8, updated_at = NOW() WHERE id = $1 AND user_id = $2 "
                               "RETURNING " +
                               std::string(kDraftColumns),
                           {static_cast<long long>(id), static_cast<long long>(userID), content.Label, content.Subject,
                            content.CustomerName, customerParam(content.CustomerID),
                            static_cast<long long>(content.ItemCount), content.Payload}));
  // No row came back, so nothing was written: the draft is missing or belongs to another user, and
  // the caller cannot tell which.
  if (rows.empty()) return fail(ErrDraftNotFound);
  auto d = scanDraft(rows);
  if (!d) return fail(wrap("update draft", d.error()));
  return d;
}

// A user without drafts gets an empty list, not an error. One row that cannot be read fails the
// whole list.
Result<std::vector<DraftSummary>> ListDrafts(const Store& store, const Context&, std::int64_t userID) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows =
      TRY_WRAP("list drafts", pool->query("SELECT id, label, subject, customer_name, item_count, updated_at FROM " +
                                              store.ConfigSchema() +
                                              ".quotation_drafts WHERE user_id = $1 ORDER BY updated_at DESC, id DESC",
                                          {static_cast<long long>(userID)}));
  std::vector<DraftSummary> out;
  out.reserve(rows.size());
  for (int i = 0; i < rows.size(); ++i) {
    DraftSummary s;
    auto id = rows.int64(i, 0);
    auto count = rows.int64(i, 4);
    auto updated = rows.time(i, 5);
    // The nested choice reports the first column that failed, and so asks for an error only where
    // there is one.
    if (!id || !count || !updated)
      return fail(wrap("scan draft summary", !id ? id.error() : !count ? count.error() : updated.error()));
    s.ID = *id;
    s.Label = rows.text(i, 1);
    s.Subject = rows.text(i, 2);
    s.CustomerName = rows.text(i, 3);
    s.ItemCount = static_cast<std::int32_t>(*count);  // an INTEGER column
    s.UpdatedAt = *updated;
    out.push_back(std::move(s));
  }
  return out;
}

Result<Draft> GetDraft(const Store& store, const Context&, std::int64_t id, std::int64_t userID) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows =
      TRY_WRAP("get draft", pool->query("SELECT " + std::string(kDraftColumns) + " FROM " + store.ConfigSchema() +
                                            ".quotation_drafts WHERE id = $1 AND user_id = $2",
                                        {static_cast<long long>(id), static_cast<long long>(userID)}));
  if (rows.empty()) return fail(ErrDraftNotFound);
  auto d = scanDraft(rows);
  if (!d) return fail(wrap("get draft", d.error()));
  return d;
}

Result<void> DeleteDraft(const Store& store, const Context&, std::int64_t id, std::int64_t userID) {
  Pool* pool = TRY(store.PoolOrError());
  auto r = TRY_WRAP("delete draft", pool->query("DELETE FROM " + store.ConfigSchema() +
                                                    ".quotation_drafts WHERE id = $1 AND user_id = $2",
                                                {static_cast<long long>(id), static_cast<long long>(userID)}));
  // A DELETE without RETURNING yields no rows to look at, so the affected count tells whether the
  // draft was there. Deleting it a second time therefore fails.
  if (r.affected() == 0) return fail(ErrDraftNotFound);
  return {};
}

// Unlike DeleteDraft, removing nothing counts as success, so it can be repeated or called for a
// user who never saved a draft.
Result<void> DeleteUserDrafts(const Store& store, const Context&, std::int64_t userID) {
  Pool* pool = TRY(store.PoolOrError());
  if (auto r = pool->query("DELETE FROM " + store.ConfigSchema() + ".quotation_drafts WHERE user_id = $1",
                           {static_cast<long long>(userID)});
      !r)
    return fail(wrap("delete user drafts", r.error()));
  return {};
}

}  // namespace kivo::store
