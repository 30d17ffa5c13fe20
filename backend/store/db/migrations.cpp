#include "backend/store/db/migrations.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"

KIVO_DECLARE_EMBED(store_migrations)

namespace kivo::store {

namespace {

constexpr std::string_view kFolder = "migrations/";

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

// A decimal integer with an optional sign, nothing else.
bool parseInt(std::string_view s, int& out) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

EmbeddedFolder embeddedMigrations() { return embedded::store_migrations(); }

Result<std::vector<migration>> LoadMigrations(const EmbeddedFolder& files, std::string_view schema) {
  const std::string quoted = QuoteIdentifier(schema);
  std::vector<migration> out;
  for (const EmbeddedFile& f : files.files) {
    std::string_view path = f.path;
    if (!path.starts_with(kFolder)) continue;
    std::string_view name = path.substr(kFolder.size());
    if (name.empty() || name.find('/') != std::string_view::npos) continue;  // a folder below, not a file
    if (!name.ends_with(".sql")) continue;
    std::size_t underscore = name.find('_');
    if (underscore == std::string_view::npos) return fail("invalid migration filename " + text::quote(name));
    int version = 0;
    if (!parseInt(name.substr(0, underscore), version) || version <= 0)
      return fail("invalid migration version in " + text::quote(name));
    auto body = files.find(path);
    if (!body) return fail("read migration " + text::quote(name) + ": file does not exist");
    out.push_back(migration{std::string(name), replaceAll(*body, "{{schema}}", quoted), version});
  }
  std::stable_sort(out.begin(), out.end(), [](const migration& a, const migration& b) { return a.version < b.version; });
  return out;
}

Result<std::vector<migration>> LoadMigrations(std::string_view schema) {
  return LoadMigrations(embeddedMigrations(), schema);
}

Result<void> Migrate(const Store& store, const Context& ctx) { return Migrate(store, ctx, embeddedMigrations()); }

namespace {

// Every runner on this schema takes the same transaction-scoped lock before it looks at or changes
// the schema: instances started together then migrate one after the other, and whoever comes
// second finds the work done. The lock goes with the transaction, so a runner that dies frees it.
Result<void> lockSchema(Tx& tx, const Store& store) {
  TRY_WRAP("lock migrations", tx.query("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))",
                                       {"kivo-migrate:" + store.config().Schema}));
  return {};
}

}  // namespace

Result<void> Migrate(const Store& store, const Context&, const EmbeddedFolder& files) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string schema = store.ConfigSchema();
  {
    auto tx = TRY_WRAP("begin migration set-up", pool->begin());
    TRY(lockSchema(tx, store));
    if (auto r = tx.query("CREATE SCHEMA IF NOT EXISTS " + schema); !r)
      return fail(wrap("create Postgres schema " + store.config().Schema, r.error()));
    if (auto r = tx.query("CREATE TABLE IF NOT EXISTS " + schema +
                          ".schema_migrations (version INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                          "applied_at TIMESTAMPTZ NOT NULL DEFAULT NOW())");
        !r)
      return fail(wrap("create migration table", r.error()));
    TRY_WRAP("commit migration set-up", tx.commit());
  }

  std::vector<migration> migrations = TRY(LoadMigrations(files, store.config().Schema));
  for (const migration& m : migrations) {
    const std::string v = std::to_string(m.version);
    const std::string appliedSQL = "SELECT EXISTS (SELECT 1 FROM " + schema + ".schema_migrations WHERE version = $1)";
    // Most starts find everything applied: only a missing migration waits for the lock.
    auto applied = TRY_WRAP("check migration " + v, pool->query(appliedSQL, {m.version}));
    if (applied.text(0, 0) == "t") continue;

    auto tx = TRY_WRAP("begin migration " + v, pool->begin());
    TRY(lockSchema(tx, store));
    // Asked again under the lock: another runner may have applied it while this one waited.
    auto again = TRY_WRAP("check migration " + v, tx.query(appliedSQL, {m.version}));
    if (again.text(0, 0) == "t") continue;
    if (auto r = tx.exec_script(m.sql); !r) return fail(wrap("apply migration " + v + " (" + m.name + ")", r.error()));
    if (auto r = tx.query("INSERT INTO " + schema +
                              ".schema_migrations (version, name) VALUES ($1, $2) ON CONFLICT (version) DO NOTHING",
                          {m.version, m.name});
        !r)
      return fail(wrap("record migration " + v, r.error()));
    if (auto r = tx.commit(); !r) return fail(wrap("commit migration " + v, r.error()));
    store.ForgetStatements();
  }
  return {};
}

}  // namespace kivo::store
