// What the service's backup restore needs of the store. A restore runs as one transaction that holds
// the database-wide restore lock: the live schema is renamed aside, a new one is built under the
// live name by our own migrations and filled with the backup's rows, and the commit makes it the
// live one. A failure or a killed process anywhere before the commit leaves the old schema as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"

namespace kivo::store {

struct RestoreCounts {
  std::int64_t quotations = 0;
  std::int64_t revisions = 0;
};

// Drops the schema with everything in it, schema_migrations included; Migrate rebuilds from 001.
Result<void> ResetSchema(const Store& store, const Context& ctx);
Result<RestoreCounts> RestoreRowCounts(const Store& store, const Context& ctx);
Result<RestoreCounts> RestoreRowCounts(Querier& q, std::string_view schema);
// Ends every sign-in.
Result<void> RevokeAllSessions(const Store& store, const Context& ctx);
// Rows of the account audit log with this action.
Result<std::int64_t> AuditCount(const Store& store, const Context& ctx, std::string_view action);

// What every request reads first: the installation's one organization and whether a restore is
// replacing the schema right now (the organization is marked and a restore holds the lock).
struct InstallationState {
  std::string org_id;
  bool restoring = false;
};
Result<InstallationState> ReadInstallationState(const Store& store);
// The same read for statements that join it with others: a query of one row (id, restoring,
// organization count) whose lock key takes the schema's name from parameter $schemaParam, and the
// reading of its three columns from column c on (a missing row or a null id is no organization).
std::string installationStateSQL(const Store& store, int schemaParam);
Result<InstallationState> scanInstallationState(const Rows& rows, int row, int c);

// A restore already holds the lock (on this or another instance).
inline const Error ErrRestoreRunning{"another restore is running"};

// Opens the restore's transaction and takes the restore lock of this schema inside it.
Result<Tx> BeginRestore(const Store& store);
// Sets or clears the restoring mark of the live schema's organization (outside the transaction,
// so every instance sees it at once).
Result<void> MarkRestoring(const Store& store, bool restoring);
// Waits for the writes under way on the live schema to end and keeps new ones out until the
// restore's transaction ends.
Result<void> HoldWrites(Tx& tx, const Store& store);

// The names a schema holds, as a dump's table of contents names them.
struct SchemaObjects {
  std::set<std::string> tables, sequences, indexes, functions;
  std::set<std::string> constraints;  // "table constraint"
  std::set<std::string> triggers;     // "table trigger"
  std::set<std::string> columns;      // "table column"
};
Result<SchemaObjects> ReadSchemaObjects(Querier& q, std::string_view schema);

// Creates the schema and applies our migrations up to max_version in tx, recording each.
Result<void> MigrateInTx(Tx& tx, std::string_view schema, int max_version);
// The newest version our migrations reach.
Result<int> NewestMigration();
// Every version of our migrations up to max_version.
Result<std::vector<int>> MigrationVersions(int max_version);

// Renames the live schema to aside.
Result<void> MoveSchemaAside(Tx& tx, std::string_view live, std::string_view aside);
// Empties every table but schema_migrations (the seed rows of the migrations make way for the
// backup's), drops the foreign keys and disables the triggers so rows can arrive in any order.
// The returned statements put the keys and triggers back (and check every row against the keys).
Result<std::vector<std::string>> PrepareForRows(Tx& tx, std::string_view schema);
// COPY schema.table (columns) FROM STDIN, fed by next.
Result<std::int64_t> CopyRows(Tx& tx, std::string_view schema, std::string_view table,
                              const std::vector<std::string>& columns,
                              const std::function<Result<bool>(std::string& chunk)>& next);
// Gathers the planner's statistics of every table of the schema. Tables filled in this transaction
// have none, and without them a lookup by one revision reads its lines by scanning whole tables.
Result<void> AnalyzeTables(Tx& tx, std::string_view schema);
// Sets every sequence that numbers a column of the schema after the highest value in use there (or
// to its start on an empty table). A sequence's value in a backup says nothing the rows do not, and
// one set near its end would fail every later insert.
Result<void> SetSequencesFromRows(Tx& tx, std::string_view schema);
// The keys the installation registered stay its keys: the restored schema gets the live one's.
Result<void> KeepSigningKeys(Tx& tx, std::string_view from, std::string_view to);
// Sets what the archive list shows of each quotation (its newest revision that has totals) from the
// restored revisions, whatever the backup's quotation rows said of them.
Result<void> ListNewestRevisions(Tx& tx, std::string_view schema);
// The restored archive's state comes after every state the replaced schema reached, never the
// backup's own: an instance may hold a copy of the list made at any of them. (The restore's own
// changes to the quotation rows may move it once more as it commits.)
Result<void> MoveArchiveStatePast(Tx& tx, std::string_view from, std::string_view to);
// Clears the restoring mark the backup may carry (a safety snapshot does) and ends every sign-in.
Result<void> SettleRestoredSchema(Tx& tx, std::string_view schema);
// The organizations the restored schema holds.
Result<std::int64_t> CountOrganizations(Querier& q, std::string_view schema);
// Short ids of the revisions that carry a signature.
Result<std::vector<std::string>> SignedRevisions(Querier& q, std::string_view schema);

// The prefix of the name a replaced schema has until it is dropped.
std::string AsideSchemaPrefix(std::string_view live);
Result<void> DropSchema(const Store& store, std::string_view name);
// At start: clears a restoring mark and drops replaced schemas that a killed restore left behind,
// unless a restore is running on another instance. Returns what it did, for the log.
Result<std::vector<std::string>> RecoverInterruptedRestore(const Store& store);

}  // namespace kivo::store
