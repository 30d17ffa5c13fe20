/*
 * Carries out the database steps of a restore from backup and clears up after one that was cut
 * short. BeginRestore opens a transaction that holds an advisory lock, and the functions that take
 * a Tx work inside their caller's transaction, so their changes stand or fall together, while the
 * likes of MarkRestoring go through the pool and commit at once. Loading has an order:
 * PrepareForRows empties the tables and takes off foreign keys and triggers, CopyRows fills them,
 * SetSequencesFromRows reads the loaded values, and the statements PrepareForRows returned put the
 * keys and triggers back.
 */
#include "backend/store/db/restore.h"

#include <algorithm>

#include "backend/store/db/migrations.h"

namespace kivo::store {

namespace {

// One lock per schema, so that services sharing a database in different schemas do not wait for
// each other.
constexpr std::string_view kLockKey = "hashtextextended('kivo-restore:' || $1, 0)";
// How long a restore waits for the writes under way to let go of the tables: two minutes.
constexpr int kRestoreLockWaitMs = 120000;

std::string qualified(std::string_view schema, std::string_view name) {
  return QuoteIdentifier(schema) + "." + QuoteIdentifier(name);
}

Result<std::vector<std::string>> tablesOf(Querier& q, std::string_view schema) {
  auto rows = TRY(q.query("SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                          "ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relkind IN ('r', 'p') ORDER BY 1",
                          {schema}));
  std::vector<std::string> out;
  for (int i = 0; i < rows.size(); ++i) out.emplace_back(rows.text(i, 0));
  return out;
}

}  // namespace

Result<void> ResetSchema(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  if (auto r = pool->query("DROP SCHEMA " + store.ConfigSchema() + " CASCADE"); !r) return fail(wrap("reset schema", r.error()));
  return {};
}

Result<RestoreCounts> RestoreRowCounts(Querier& q, std::string_view schema_name) {
  const std::string schema = QuoteIdentifier(schema_name);
  RestoreCounts counts;
  auto qs = TRY_WRAP("count quotations", q.query("SELECT COUNT(*) FROM " + schema + ".quotations"));
  auto quotations = qs.int64(0, 0);
  if (!quotations) return fail(wrap("count quotations", quotations.error()));
  auto rs = TRY_WRAP("count revisions", q.query("SELECT COUNT(*) FROM " + schema + ".quotation_revisions"));
  auto revisions = rs.int64(0, 0);
  if (!revisions) return fail(wrap("count revisions", revisions.error()));
  counts.quotations = *quotations;
  counts.revisions = *revisions;
  return counts;
}

Result<RestoreCounts> RestoreRowCounts(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  return RestoreRowCounts(*pool, store.config().Schema);
}

// Sessions revoked earlier are left out, so they keep the time they were first revoked.
Result<void> RevokeAllSessions(const Store& store, const Context&) {
  Pool* pool = TRY(store.PoolOrError());
  TRY_WRAP("revoke all sessions",
           pool->query("UPDATE " + store.ConfigSchema() + ".sessions SET revoked_at = NOW() WHERE revoked_at IS NULL"));
  return {};
}

Result<std::int64_t> AuditCount(const Store& store, const Context&, std::string_view action) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows =
      TRY_WRAP("count audit entries",
               pool->query("SELECT COUNT(*) FROM " + store.ConfigSchema() + ".auth_audit WHERE action = $1", {action}));
  auto n = TRY_WRAP("count audit entries", rows.int64(0, 0));
  return n;
}

// Yields the organization's id, whether a restore is running, and the number of organizations. The
// window count is taken before LIMIT 1, so the single row still carries the full number. The lock
// is tried in shared mode, so that readers do not refuse each other; it fails while BeginRestore's
// exclusive lock is held, which makes the flag true.
std::string installationStateSQL(const Store& store, int schemaParam) {
  // A mark without a restore holding the lock is what a killed restore left: it is not obeyed.
  std::string key(kLockKey);
  // The key's $1 becomes the caller's parameter number, $3 for schemaParam 3, so the text can sit
  // in a larger query.
  key.replace(key.find("$1"), 2, "$" + std::to_string(schemaParam));
  return "SELECT id::text, CASE WHEN restoring_since IS NULL THEN FALSE ELSE NOT pg_try_advisory_xact_lock_shared(" +
         key + ") END, COUNT(*) OVER () FROM " + store.ConfigSchema() + ".organizations LIMIT 1";
}

// Reads the id at column c, the flag at c + 1 and the count at c + 2, so the three may be part of
// a wider row. No row, or a null id, means no organization.
Result<InstallationState> scanInstallationState(const Rows& rows, int row, int c) {
  if (rows.empty() || rows.is_null(row, c)) return fail("default organization: no organization");
  auto count = TRY(rows.int64(row, c + 2));
  if (count != 1) return fail("want exactly 1 organization, found " + std::to_string(count));
  return InstallationState{std::string(rows.text(row, c)), rows.text(row, c + 1) == "t"};
}

Result<InstallationState> ReadInstallationState(const Store& store) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows = TRY_WRAP("read the organization", pool->query(installationStateSQL(store, 1), {store.config().Schema}));
  return scanInstallationState(rows, 0, 0);
}

// The lock ends with the transaction, so the caller has to keep the returned Tx for the whole
// restore. A second restore of the same schema does not queue for it but fails at once with
// ErrRestoreRunning.
Result<Tx> BeginRestore(const Store& store) {
  Pool* pool = TRY(store.PoolOrError());
  Tx tx = TRY_WRAP("begin the restore", pool->begin());
  // The requests' time-outs do not fit a restore: loading a large backup takes minutes, and the
  // writes under way may take a while to finish before it can hold the tables.
  TRY_WRAP("begin the restore", tx.run_long(0, kRestoreLockWaitMs));
  auto got = TRY_WRAP("take the restore lock",
                      tx.query("SELECT pg_try_advisory_xact_lock(" + std::string(kLockKey) + ")", {store.config().Schema}));
  if (got.text(0, 0) != "t") return fail(ErrRestoreRunning);
  return tx;
}

// Goes through the pool, not the restore's transaction, so that other connections see the mark at
// once. Setting it has to come before HoldWrites: the SHARE lock on organizations would make this
// UPDATE wait for the restore to end.
Result<void> MarkRestoring(const Store& store, bool restoring) {
  Pool* pool = TRY(store.PoolOrError());
  TRY_WRAP("mark the organization",
           pool->query("UPDATE " + store.ConfigSchema() +
                           ".organizations SET restoring_since = CASE WHEN $1 THEN NOW() ELSE NULL END",
                       {restoring}));
  return {};
}

// SHARE mode lets others go on reading but stops their writes until tx ends. From archive_state,
// organizations, quotations and sessions the list becomes organizations, quotations,
// archive_state, and Postgres locks in that order.
Result<void> HoldWrites(Tx& tx, const Store& store) {
  std::vector<std::string> tables = TRY(tablesOf(tx, store.config().Schema));
  // Sessions are left out: every one of them ends with the restore, and holding them would stall
  // the sign-in checks of readers. The archive's state comes last: a write under way moves it as it
  // commits, after its other tables, and holding it first would leave that commit waiting on us
  // while we wait for it.
  std::string list;
  for (const auto& t : tables) {
    if (t == "sessions" || t == "archive_state") continue;
    if (!list.empty()) list += ", ";
    list += qualified(store.config().Schema, t);
  }
  if (std::find(tables.begin(), tables.end(), "archive_state") != tables.end())
    list += (list.empty() ? "" : ", ") + qualified(store.config().Schema, "archive_state");
  if (list.empty()) return {};
  // A write holding one table and waiting for another may deadlock with us; the server then
  // cancels one side, and we try again.
  for (int attempt = 1;; ++attempt) {
    // A failed LOCK leaves the transaction aborted. Going back to the savepoint makes it usable
    // again and lets go of the tables already locked, while locks taken earlier, such as the
    // restore's own, stay.
    TRY_WRAP("hold writes", tx.query("SAVEPOINT hold_writes"));
    auto locked = tx.query("LOCK TABLE " + list + " IN SHARE MODE");
    if (locked) return {};
    // 40P01 is a detected deadlock, the one failure tried again; a lock time-out is returned at
    // once, as is the fifth deadlock.
    if (attempt == 5 || !is_pg_error(locked.error(), "40P01")) return fail(wrap("hold writes", locked.error()));
    TRY_WRAP("hold writes", tx.query("ROLLBACK TO SAVEPOINT hold_writes"));
  }
}

// Collects names, not definitions: two schemas with equal results may still differ in column types
// or function bodies. Constraints, triggers and columns carry their table's name in front, because
// their own names are unique only within a table.
Result<SchemaObjects> ReadSchemaObjects(Querier& q, std::string_view schema) {
  SchemaObjects out;
  auto rels = TRY(q.query("SELECT c.relkind::text, c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n "
                          "ON n.oid = c.relnamespace WHERE n.nspname = $1",
                          {schema}));
  for (int i = 0; i < rels.size(); ++i) {
    const std::string kind(rels.text(i, 0)), name(rels.text(i, 1));
    if (kind == "r" || kind == "p") out.tables.insert(name);
    if (kind == "S") out.sequences.insert(name);
    if (kind == "i" || kind == "I") out.indexes.insert(name);
  }
  auto procs = TRY(q.query("SELECT p.proname FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n "
                           "ON n.oid = p.pronamespace WHERE n.nspname = $1",
                           {schema}));
  for (int i = 0; i < procs.size(); ++i) out.functions.emplace(procs.text(i, 0));
  auto cons = TRY(q.query("SELECT c.relname || ' ' || k.conname FROM pg_catalog.pg_constraint k "
                          "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid JOIN pg_catalog.pg_namespace n "
                          "ON n.oid = c.relnamespace WHERE n.nspname = $1",
                          {schema}));
  for (int i = 0; i < cons.size(); ++i) out.constraints.emplace(cons.text(i, 0));
  // Internal triggers, which Postgres makes itself to enforce foreign keys, are left out.
  auto trigs = TRY(q.query("SELECT c.relname || ' ' || t.tgname FROM pg_catalog.pg_trigger t "
                           "JOIN pg_catalog.pg_class c ON c.oid = t.tgrelid JOIN pg_catalog.pg_namespace n "
                           "ON n.oid = c.relnamespace WHERE n.nspname = $1 AND NOT t.tgisinternal",
                           {schema}));
  for (int i = 0; i < trigs.size(); ++i) out.triggers.emplace(trigs.text(i, 0));
  // System columns have negative numbers, and a dropped column stays in the catalogue with
  // attisdropped set; both are left out.
  auto cols = TRY(q.query("SELECT c.relname || ' ' || a.attname FROM pg_catalog.pg_attribute a "
                          "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid JOIN pg_catalog.pg_namespace n "
                          "ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relkind IN ('r', 'p') "
                          "AND a.attnum > 0 AND NOT a.attisdropped",
                          {schema}));
  for (int i = 0; i < cols.size(); ++i) out.columns.emplace(cols.text(i, 0));
  return out;
}

// Works inside the caller's transaction, so a failed migration can be rolled back together with
// the ones before it. With versions 1 to 5 known, 1 recorded and max_version 3, it runs 2 and 3.
Result<void> MigrateInTx(Tx& tx, std::string_view schema_name, int max_version) {
  const std::string schema = QuoteIdentifier(schema_name);
  TRY_WRAP("create Postgres schema " + std::string(schema_name), tx.query("CREATE SCHEMA IF NOT EXISTS " + schema));
  TRY_WRAP("create migration table",
           tx.query("CREATE TABLE IF NOT EXISTS " + schema +
                    ".schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                    "applied_at TIMESTAMPTZ NOT NULL DEFAULT NOW())"));
  std::vector<migration> migrations = TRY(LoadMigrations(schema_name));
  for (const migration& m : migrations) {
    // Stopping here relies on LoadMigrations giving the versions in rising order, as
    // NewestMigration does too.
    if (m.version > max_version) break;
    const std::string v = std::to_string(m.version);
    auto applied = TRY_WRAP(
        "check migration " + v,
        tx.query("SELECT EXISTS (SELECT 1 FROM " + schema + ".schema_migrations WHERE version = $1)", {m.version}));
    if (applied.text(0, 0) == "t") continue;
    // A migration can hold several statements, hence exec_script; it is recorded only after it
    // ran, in the same transaction.
    if (auto r = tx.exec_script(m.sql); !r) return fail(wrap("apply migration " + v + " (" + m.name + ")", r.error()));
    TRY_WRAP("record migration " + v,
             tx.query("INSERT INTO " + schema + ".schema_migrations (version, name) VALUES ($1, $2)", {m.version, m.name}));
  }
  return {};
}

// The schema name passed here does not matter, since only the version is read. No migrations give
// 0.
Result<int> NewestMigration() {
  std::vector<migration> migrations = TRY(LoadMigrations("x"));
  return migrations.empty() ? 0 : migrations.back().version;
}

Result<std::vector<int>> MigrationVersions(int max_version) {
  std::vector<migration> migrations = TRY(LoadMigrations("x"));
  std::vector<int> out;
  for (const auto& m : migrations)
    if (m.version <= max_version) out.push_back(m.version);
  return out;
}

// A rename keeps the tables with their rows, indexes and sequences, and frees the live name for a
// new schema. Others see it when tx commits.
Result<void> MoveSchemaAside(Tx& tx, std::string_view live, std::string_view aside) {
  TRY_WRAP("move the live schema aside",
           tx.query("ALTER SCHEMA " + QuoteIdentifier(live) + " RENAME TO " + QuoteIdentifier(aside)));
  return {};
}

// Returns the statements that undo its changes, for the caller to run after the last row: first
// the keys, whose ADD CONSTRAINT checks the loaded rows, then the triggers. Without the keys the
// tables can be filled in any order, and without the triggers the load sets off none of their
// effects.
Result<std::vector<std::string>> PrepareForRows(Tx& tx, std::string_view schema) {
  std::vector<std::string> restore;
  auto keys = TRY_WRAP("read foreign keys",
                       tx.query("SELECT c.relname, k.conname, pg_catalog.pg_get_constraintdef(k.oid) "
                                "FROM pg_catalog.pg_constraint k JOIN pg_catalog.pg_class c ON c.oid = k.conrelid "
                                "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                                "WHERE n.nspname = $1 AND k.contype = 'f' ORDER BY 1, 2",
                                {schema}));
  for (int i = 0; i < keys.size(); ++i) {
    const std::string table = qualified(schema, keys.text(i, 0)), name = QuoteIdentifier(keys.text(i, 1));
    TRY_WRAP("drop foreign key", tx.query("ALTER TABLE " + table + " DROP CONSTRAINT " + name));
    restore.push_back("ALTER TABLE " + table + " ADD CONSTRAINT " + name + " " + std::string(keys.text(i, 2)));
  }
  std::vector<std::string> tables = TRY(tablesOf(tx, schema));
  std::string list;
  for (const auto& t : tables) {
    // schema_migrations says which migrations built this schema, so its rows must stay.
    if (t == "schema_migrations") continue;
    if (!list.empty()) list += ", ";
    list += qualified(schema, t);
  }
  if (!list.empty()) TRY_WRAP("empty the new schema", tx.query("TRUNCATE " + list));
  auto triggered = TRY_WRAP("read triggers",
                            tx.query("SELECT DISTINCT c.relname FROM pg_catalog.pg_trigger t "
                                     "JOIN pg_catalog.pg_class c ON c.oid = t.tgrelid JOIN pg_catalog.pg_namespace n "
                                     "ON n.oid = c.relnamespace WHERE n.nspname = $1 AND NOT t.tgisinternal ORDER BY 1",
                                     {schema}));
  for (int i = 0; i < triggered.size(); ++i) {
    const std::string table = qualified(schema, triggered.text(i, 0));
    TRY_WRAP("disable triggers", tx.query("ALTER TABLE " + table + " DISABLE TRIGGER USER"));
    restore.push_back("ALTER TABLE " + table + " ENABLE TRIGGER USER");
  }
  return restore;
}

// The rows arrive in COPY's default text format, with tabs between columns and \N for null. next
// has to supply the values in the order of columns, which must not be empty, as COPY takes no
// empty column list.
Result<std::int64_t> CopyRows(Tx& tx, std::string_view schema, std::string_view table,
                              const std::vector<std::string>& columns,
                              const std::function<Result<bool>(std::string& chunk)>& next) {
  std::string cols;
  for (const auto& c : columns) cols += (cols.empty() ? "" : ", ") + QuoteIdentifier(c);
  return tx.copy_in("COPY " + qualified(schema, table) + " (" + cols + ") FROM STDIN", next);
}

Result<void> AnalyzeTables(Tx& tx, std::string_view schema) {
  std::vector<std::string> tables = TRY_WRAP("analyze the restored tables", tablesOf(tx, schema));
  std::string list;
  for (const auto& t : tables) list += (list.empty() ? "" : ", ") + qualified(schema, t);
  // ANALYZE reads a sample of bounded size from each table, so its cost hardly grows with the data.
  if (!list.empty()) TRY_WRAP("analyze the restored tables", tx.query("ANALYZE " + list));
  return {};
}

// Has to run after the rows are in: COPY with explicit ids does not move the sequences, so a later
// insert would repeat an id. With 41 as the highest id the sequence is set to 41 as used and, with
// a step of 1, gives 42 next.
Result<void> SetSequencesFromRows(Tx& tx, std::string_view schema) {
  // Identity columns own their sequence internally ('i'), serial columns automatically ('a').
  auto owned = TRY_WRAP("read the sequences",
                        tx.query("SELECT s.relname, t.relname, a.attname FROM pg_catalog.pg_class s "
                                 "JOIN pg_catalog.pg_namespace n ON n.oid = s.relnamespace "
                                 "JOIN pg_catalog.pg_depend d ON d.classid = 'pg_catalog.pg_class'::regclass "
                                 "AND d.objid = s.oid AND d.refclassid = 'pg_catalog.pg_class'::regclass "
                                 "AND d.deptype IN ('a', 'i') "
                                 "JOIN pg_catalog.pg_class t ON t.oid = d.refobjid "
                                 "JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum = d.refobjsubid "
                                 "WHERE n.nspname = $1 AND s.relkind = 'S' ORDER BY 1",
                                 {schema}));
  for (int i = 0; i < owned.size(); ++i) {
    // Passed as text and cast to regclass, which parses it like an SQL name, so it has to come
    // quoted.
    const std::string sequence = qualified(schema, owned.text(i, 0));
    const std::string column = QuoteIdentifier(owned.text(i, 2));
    // setval with is_called false hands out the value itself next: the sequence's start when the
    // table is empty.
    TRY_WRAP("set sequence " + std::string(owned.text(i, 0)),
             tx.query("SELECT pg_catalog.setval($1::regclass, COALESCE(MAX(" + column + "), (SELECT seqstart FROM "
                      "pg_catalog.pg_sequence WHERE seqrelid = $1::regclass)), MAX(" + column + ") IS NOT NULL) FROM " +
                      qualified(schema, owned.text(i, 1)),
                      {sequence}));
  }
  return {};
}

// Replaces the keys in to with those in from. SELECT * pairs the columns by position, so both
// tables need the same columns in the same order.
Result<void> KeepSigningKeys(Tx& tx, std::string_view from, std::string_view to) {
  TRY_WRAP("keep the signing keys", tx.query("DELETE FROM " + qualified(to, "signing_keys")));
  TRY_WRAP("keep the signing keys", tx.query("INSERT INTO " + qualified(to, "signing_keys") + " SELECT * FROM " +
                                             qualified(from, "signing_keys")));
  return {};
}

Result<void> ListNewestRevisions(Tx& tx, std::string_view schema) {
  TRY_WRAP("list the newest revisions", tx.query("SELECT " + qualified(schema, "list_newest_revisions") + "()"));
  return {};
}

// A state of 17 in from gives 18 in to, and no row in from gives 1, so the new value lies above
// the one it replaces.
Result<void> MoveArchiveStatePast(Tx& tx, std::string_view from, std::string_view to) {
  // Whatever the backup held (or nothing, from before the state was kept) is replaced.
  TRY_WRAP("move the archive's state", tx.query("DELETE FROM " + qualified(to, "archive_state")));
  TRY_WRAP("move the archive's state",
           tx.query("INSERT INTO " + qualified(to, "archive_state") + " (state) SELECT COALESCE((SELECT state FROM " +
                    qualified(from, "archive_state") + "), 0) + 1"));
  return {};
}

Result<void> SettleRestoredSchema(Tx& tx, std::string_view schema) {
  TRY_WRAP("clear the restoring mark",
           tx.query("UPDATE " + qualified(schema, "organizations") + " SET restoring_since = NULL"));
  TRY_WRAP("revoke all sessions", tx.query("UPDATE " + qualified(schema, "sessions") +
                                           " SET revoked_at = NOW() WHERE revoked_at IS NULL"));
  return {};
}

Result<std::int64_t> CountOrganizations(Querier& q, std::string_view schema) {
  auto rows = TRY_WRAP("count organizations", q.query("SELECT COUNT(*) FROM " + qualified(schema, "organizations")));
  return rows.int64(0, 0);
}

// A null signature is left out too, since comparing null is not true. The order follows id, though
// short_id is what is returned.
Result<std::vector<std::string>> SignedRevisions(Querier& q, std::string_view schema) {
  auto rows = TRY_WRAP("list signed revisions", q.query("SELECT short_id FROM " + qualified(schema, "quotation_revisions") +
                                                        " WHERE signature <> '' ORDER BY id"));
  std::vector<std::string> out;
  for (int i = 0; i < rows.size(); ++i) out.emplace_back(rows.text(i, 0));
  return out;
}

// Postgres cuts names at 63 bytes. At most 30 bytes of the live name and the 11 added here make
// 41, which leaves 22 for an ending that tells one replaced schema from another.
std::string AsideSchemaPrefix(std::string_view live) { return std::string(live.substr(0, 30)) + "__replaced_"; }

// If readers hold the tables past the two minutes, this fails and the schema stays;
// RecoverInterruptedRestore can still remove it when its name has the aside prefix. IF EXISTS lets
// a repeated call succeed.
Result<void> DropSchema(const Store& store, std::string_view name) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string step = "drop schema " + std::string(name);
  Tx tx = TRY_WRAP(step, pool->begin());
  // Reads that began before the swap may still be on the old tables; they are waited for.
  TRY_WRAP(step, tx.run_long(0, kRestoreLockWaitMs));
  TRY_WRAP(step, tx.query("DROP SCHEMA IF EXISTS " + QuoteIdentifier(name) + " CASCADE"));
  TRY_WRAP(step, tx.commit());
  return {};
}

// Returns a line for each thing it did, and none when there was nothing to do or a restore holds
// the lock. Holding the lock until commit keeps a new restore from starting meanwhile.
Result<std::vector<std::string>> RecoverInterruptedRestore(const Store& store) {
  Pool* pool = TRY(store.PoolOrError());
  std::vector<std::string> done;
  Tx tx = TRY_WRAP("recover an interrupted restore", pool->begin());
  auto got = TRY_WRAP("recover an interrupted restore",
                      tx.query("SELECT pg_try_advisory_xact_lock(" + std::string(kLockKey) + ")", {store.config().Schema}));
  if (got.text(0, 0) != "t") return done;  // a restore is running elsewhere; it cleans up after itself
  const std::string prefix = AsideSchemaPrefix(store.config().Schema);
  // LIKE would take the prefix's underscores as wildcards, so left() is compared instead. For a
  // schema named shop the prefix is shop__replaced_, 15 characters long.
  auto aside = TRY_WRAP("recover an interrupted restore",
                        tx.query("SELECT nspname FROM pg_catalog.pg_namespace WHERE left(nspname, $2) = $1 ORDER BY 1",
                                 {prefix, static_cast<int>(prefix.size())}));
  for (int i = 0; i < aside.size(); ++i) {
    const std::string name(aside.text(i, 0));
    TRY_WRAP("drop the replaced schema " + name, tx.query("DROP SCHEMA " + QuoteIdentifier(name) + " CASCADE"));
    done.push_back("dropped the replaced schema " + name);
  }
  // With the lock held here no restore is running, so a mark that is still set has no owner.
  auto cleared = TRY_WRAP("clear the restoring mark",
                          tx.query("UPDATE " + store.ConfigSchema() +
                                   ".organizations SET restoring_since = NULL WHERE restoring_since IS NOT NULL"));
  if (cleared.affected() > 0) done.push_back("cleared the restoring mark of an interrupted restore");
  TRY_WRAP("recover an interrupted restore", tx.commit());
  return done;
}

}  // namespace kivo::store
