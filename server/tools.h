// Running PostgreSQL's own client programs (pg_dump, pg_restore) without a shell: arguments go as
// an argument vector, the password by environment, and the output to files.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace kivo::server {

struct ToolRun {
  int exit_code = -1;
  std::string out;  // standard output (capped)
  std::string err;  // standard error (capped)
};

// The program from the PostgreSQL 15 client when installed, else by name from PATH.
std::string postgres_tool(const std::string& name);

// Runs argv[0] with the arguments; password, when not empty, reaches it as PGPASSWORD. Fails only
// when the program could not be started; its exit status is in the result.
Result<ToolRun> run_tool(const std::vector<std::string>& argv, const std::string& password);

// A new folder only the service's user may enter (0700) under the temporary folder.
Result<std::string> private_temp_dir(const std::string& stem);

}  // namespace kivo::server
