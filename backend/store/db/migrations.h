// Schema migrations: numbered SQL files compiled into the program, with "{{schema}}" standing for
// the quoted schema name, applied in number order, each in its own transaction, and recorded in
// schema_migrations.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/store/db/store.h"
#include "base/embed.h"

namespace kivo::store {

struct migration {
  std::string name;  // the whole file name, "001_initial.sql"
  std::string sql;   // with the schema spliced in
  int version = 0;   // the number before the first underscore
};

// The migrations shipped in the program, files under "migrations/" of the folder.
EmbeddedFolder embeddedMigrations();

// Reads and orders the ".sql" files directly under "migrations/" of files; schema is the name as
// configured and is quoted here.
Result<std::vector<migration>> LoadMigrations(const EmbeddedFolder& files, std::string_view schema);
Result<std::vector<migration>> LoadMigrations(std::string_view schema);

// Brings the schema to the newest migration. The first failure stops the run; migrations committed
// before it stay applied and the failing one leaves nothing behind. Any number of runners (service
// instances, init-admin) may start at once on one schema: a lock held in the database lets one
// change the schema at a time, and the others wait and find the work done.
Result<void> Migrate(const Store& store, const Context& ctx);
// The same with another set of migration files (tests).
Result<void> Migrate(const Store& store, const Context& ctx, const EmbeddedFolder& files);

}  // namespace kivo::store
