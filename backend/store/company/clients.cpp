/*
 * Keeps the client list: customers with a two-digit code, a name and one primary address, each
 * read together with its quotation count. Every full read goes through clientQuery and scanClient,
 * which share a column order. Creating and updating validate first, then check for conflicts,
 * write and read the client back inside one transaction, so the reply shows what is committed.
 * Deleting is refused while quotations refer to the client.
 */
#include "backend/store/company/clients.h"

#include "backend/store/quotations/drafts.h"
#include "base/text.h"
#include "base/visible_text.h"

namespace kivo::store {

namespace {

// The quotation count is the one the database keeps beside each client (a trigger on quotations),
// not a walk over the archive on every read.
std::string clientQuery(const std::string& s) {
  // Callers append their own WHERE or ORDER BY and use the alias c. Each COALESCE turns a missing
  // row into a plain value, '' for the address and 0 for the count, so such a client is still
  // listed. LIMIT 1 matters because a subquery used as a value fails if it returns two rows.
  return "SELECT c.id, c.customer_code, c.legal_name, COALESCE((SELECT address FROM " + s +
         ".customer_addresses WHERE customer_id = c.id AND is_primary = TRUE LIMIT 1), ''), COALESCE((SELECT "
         "k.quotations FROM " +
         s + ".customer_quotation_counts k WHERE k.customer_id = c.id), 0) FROM " + s + ".customers c";
}

// Positions 0 to 4 follow the SELECT list of clientQuery. The narrowing to 16 bits fits the codes
// CreateClient stores, which end at 99.
Result<ManagedClient> scanClient(const Rows& rows, int row) {
  ManagedClient c;
  c.ID = TRY(rows.int64(row, 0));
  c.Code = static_cast<std::int16_t>(TRY(rows.int64(row, 1)));
  c.Name = rows.text(row, 2);
  c.PrimaryAddress = rows.text(row, 3);
  c.QuotationCount = TRY(rows.int64(row, 4));
  return c;
}

// A client written in tx, read back as the list shows it, so that a create's or an update's reply
// carries every member the list does.
Result<ManagedClient> readClient(Tx& tx, const std::string& s, std::int64_t id) {
  auto rows = TRY(tx.query(clientQuery(s) + " WHERE c.id = $1", {id}));
  return scanClient(rows, 0);
}

// The text names the id; the identity lets callers tell a missing client from other refusals.
Error notFound(std::int64_t id) { return wrap_text("client " + std::to_string(id) + " not found", ErrClientNotFound); }

// Counts the quotations themselves and not the kept counter, so the decision to delete rests on
// the rows that would be affected.
Result<std::int64_t> countQuotations(Pool& pool, const std::string& schema, std::int64_t id) {
  auto rows = TRY_WRAP("count client quotations",
                       pool.query("SELECT COUNT(*) FROM " + schema + ".quotations WHERE customer_id = $1", {id}));
  auto n = TRY_WRAP("count client quotations", rows.int64(0, 0));
  return n;
}

// SELECT EXISTS (...) as a boolean, its failure wrapped with what.
Result<bool> exists(Querier& q, const std::string& sql, const Params& params, std::string_view what) {
  auto rows = TRY_WRAP(what, q.query(sql, params));
  // PostgreSQL's text form of a boolean is "t" or "f".
  return rows.text(0, 0) == "t";
}

}  // namespace

// Needs no database, so it runs before a transaction is opened. Code 0 passes because CreateClient
// reads it as a request to allocate one. Name and address must hold more than white space; the
// callers do the trimming for storage.
Result<void> checkClientFields(const CreateClientRequest& client) {
  if (client.Code < 0 || client.Code > 99)
    return fail("invalid client code " + std::to_string(client.Code) + ": want 0-99");
  if (text::trim_unicode_space(client.Name).empty()) return fail("client name is required");
  // The name is printed on quotations and shown on the public verification page.
  TRY(text::check_shown_text("client name", client.Name));
  if (text::trim_unicode_space(client.Address).empty()) return fail("client address is required");
  return {};
}

Result<std::vector<ManagedClient>> ListClients(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  // Sorted by customer code, not by id or name.
  auto rows = TRY_WRAP("list clients", pool->query(clientQuery(store.ConfigSchema()) + " ORDER BY c.customer_code"));
  std::vector<ManagedClient> out;
  for (int i = 0; i < rows.size(); ++i) {
    auto c = TRY_WRAP("scan client", scanClient(rows, i));
    out.push_back(std::move(c));
  }
  return out;
}

Result<ManagedClient> GetClientByID(const Store& store, const Context&, std::int64_t id) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows = pool->query(clientQuery(store.ConfigSchema()) + " WHERE c.id = $1", {id});
  // A failed query and an empty result are kept apart: only the latter carries ErrClientNotFound,
  // which callers can test for.
  if (!rows) return fail(wrap("read client " + std::to_string(id), rows.error()));
  if (rows->empty()) return fail(notFound(id));
  auto c = scanClient(*rows, 0);
  if (!c) return fail(notFound(id));
  return c;
}

Result<CustomerRef> GetCustomerByCode(const Store& store, const Context&, std::int64_t code) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto rows = pool->query("SELECT c.legal_name, COALESCE((SELECT address FROM " + s +
                              ".customer_addresses WHERE customer_id = c.id AND is_primary = TRUE LIMIT 1), '') FROM " +
                              s + ".customers c WHERE c.customer_code = $1",
                          {code});
  if (!rows) return fail(wrap("read customer code " + std::to_string(code), rows.error()));
  // This miss is a plain text error without the ErrClientNotFound identity that GetClientByID
  // attaches.
  if (rows->empty()) return fail("customer code " + std::to_string(code) + " not found");
  return CustomerRef{std::string(rows->text(0, 0)), std::string(rows->text(0, 1))};
}

Result<ManagedClient> CreateClient(const Store& store, const Context&, const CreateClientRequest& client) {
  Pool* pool = TRY(store.PoolOrError());
  TRY(checkClientFields(client));
  const std::string s = store.ConfigSchema();
  // The trimmed values are used for both the conflict check and the INSERT, so " Acme " collides
  // with a stored "Acme".
  const std::string trimmedName(text::trim_unicode_space(client.Name));
  const std::string trimmedAddress(text::trim_unicode_space(client.Address));
  std::int64_t code = client.Code;

  auto tx = TRY_WRAP("begin create client", pool->begin());

  // Allocation takes the highest code plus one: an empty table gives 1, a highest of 41 gives 42.
  // Gaps are not filled, so once 99 is taken this fails even if lower codes are free; those can
  // still be asked for explicitly.
  if (code == 0) {
    auto rows =
        TRY_WRAP("allocate client code", tx.query("SELECT COALESCE(MAX(customer_code), 0) FROM " + s + ".customers"));
    auto highest = TRY_WRAP("allocate client code", rows.int64(0, 0));
    code = highest + 1;
    if (code > 99) return fail("client codes exhausted");
  }
  // Checked here so that the caller gets a message naming the code instead of a database error. An
  // allocated code passes through the same test.
  if (TRY(exists(tx, "SELECT EXISTS (SELECT 1 FROM " + s + ".customers WHERE customer_code = $1)", {code},
                 "check client code")))
    return fail("client code " + std::to_string(code) + " is already in use");
  // Names are compared without regard to case, so "ACME" is refused beside "Acme".
  if (TRY(exists(tx, "SELECT EXISTS (SELECT 1 FROM " + s + ".customers WHERE LOWER(legal_name) = LOWER($1))",
                 {trimmedName}, "check client name")))
    return fail("client name " + text::quote(trimmedName) + " is already in use");

  auto inserted = TRY_WRAP("insert client", tx.query("INSERT INTO " + s +
                                                         ".customers (customer_code, legal_name) VALUES ($1, $2) "
                                                         "RETURNING id",
                                                     {code, trimmedName}));
  const std::int64_t id = TRY_WRAP("insert client", inserted.int64(0, 0));
  // The address has to be marked primary, since clientQuery looks only for that one and would
  // otherwise show an empty address.
  if (auto r =
          tx.query("INSERT INTO " + s + ".customer_addresses (customer_id, address, is_primary) VALUES ($1, $2, TRUE)",
                   {id, trimmedAddress});
      !r)
    return fail(wrap("insert client address", r.error()));
  // Read before the commit, so a failure here returns an error while the new client is still
  // uncommitted.
  ManagedClient c = TRY_WRAP("read created client", readClient(tx, s, id));
  if (auto r = tx.commit(); !r) return fail(wrap("commit create client", r.error()));
  return c;
}

Result<ManagedClient> UpdateClient(const Store& store, const Context&, std::int64_t id,
                                   const UpdateClientRequest& client) {
  Pool* pool = TRY(store.PoolOrError());
  // The code stays as it is; any valid one stands in for it.
  TRY(checkClientFields({.Code = 1, .Name = client.Name, .Address = client.Address}));
  const std::string s = store.ConfigSchema();
  const std::string trimmedName(text::trim_unicode_space(client.Name));
  const std::string trimmedAddress(text::trim_unicode_space(client.Address));

  auto tx = TRY_WRAP("begin update client", pool->begin());

  {
    // Checked first so that an unknown id is reported as not found; the UPDATE below would simply
    // match no row, and its count is not examined.
    auto rows = tx.query("SELECT 1 FROM " + s + ".customers WHERE id = $1", {id});
    if (!rows) return fail(wrap("read client " + std::to_string(id), rows.error()));
    if (rows->empty()) return fail(notFound(id));
  }
  // The client's own row is left out by id, so saving an unchanged name, or one that differs only
  // in case, is not a conflict with itself.
  if (TRY(exists(tx,
                 "SELECT EXISTS (SELECT 1 FROM " + s + ".customers WHERE LOWER(legal_name) = LOWER($1) AND id <> $2)",
                 {trimmedName, id}, "check client name")))
    return fail("client name " + text::quote(trimmedName) + " is already in use");
  // Runs even when only the address differs, so updated_at moves on every successful update.
  if (auto r = tx.query("UPDATE " + s + ".customers SET legal_name = $2, updated_at = NOW() WHERE id = $1",
                        {id, trimmedName});
      !r)
    return fail(wrap("update client", r.error()));
  auto updated = TRY_WRAP(
      "update client address",
      tx.query("UPDATE " + s + ".customer_addresses SET address = $2 WHERE customer_id = $1 AND is_primary = TRUE",
               {id, trimmedAddress}));
  // No row matched means the client has no primary address yet, so one is added. An address equal
  // to the old one still counts as a changed row and does not lead here.
  if (updated.affected() == 0) {
    if (auto r = tx.query(
            "INSERT INTO " + s + ".customer_addresses (customer_id, address, is_primary) VALUES ($1, $2, TRUE)",
            {id, trimmedAddress});
        !r)
      return fail(wrap("insert client address", r.error()));
  }
  ManagedClient c = TRY_WRAP("read updated client", readClient(tx, s, id));
  TRY_WRAP("commit update client", tx.commit());
  return c;
}

Result<std::string> DeleteClient(const Store& store, const Context&, std::int64_t id) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  auto rows = pool->query("SELECT legal_name FROM " + s + ".customers WHERE id = $1", {id});
  if (!rows) return fail(wrap("read client " + std::to_string(id), rows.error()));
  if (rows->empty()) return fail(notFound(id));
  // Copied out before the delete, both for the refusal message and because it is the return value.
  std::string name(rows->text(0, 0));
  std::int64_t count = TRY(countQuotations(*pool, s, id));
  // With three quotations the text ends in "3 quotations reference it", and nothing is deleted.
  if (count > 0)
    return fail("cannot delete client " + text::quote(name) + ": " + std::to_string(count) + " quotations reference it");
  if (auto r = pool->query("DELETE FROM " + s + ".customers WHERE id = $1", {id}); !r)
    return fail(wrap("delete client", r.error()));
  return name;
}

}  // namespace kivo::store
