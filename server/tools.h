// Running PostgreSQL's own client programs (pg_dump, pg_restore) without a shell: arguments go as
// an argument vector, the password by environment, and the output to pipes read into memory.
#pragma once

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kivo::server {

struct ToolRun {
  int exit_code = -1;
  std::string out;  // standard output (capped)
  std::string err;  // standard error (capped)
};

// The name under which a tool given an input file (in_fd below) opens it as a file of its own: its
// standard input, opened anew, so at its first byte and with an offset of its own whatever the
// service's descriptor has read. A file with no name (an upload) reaches pg_restore this way.
inline constexpr std::string_view kToolInputPath = "/proc/self/fd/0";

// The program from the PostgreSQL 15 client when installed, else by name from PATH.
std::string PostgresTool(const std::string& name);

// Runs argv[0] with the arguments; password, when not empty, reaches it as PGPASSWORD. Fails only
// when the program could not be started; its exit status is in the result. Its standard input is
// in_fd when given (see kToolInputPath), else nothing.
Result<ToolRun> RunTool(const std::vector<std::string>& argv, const std::string& password, int in_fd = -1);
// A tool whose standard output is read while it runs, line by line (pg_restore writing a script) or
// in pieces (pg_dump writing a dump): a tool whose output is not read waits on its pipe, so the
// reader sets its pace.
class ToolOutput {
 public:
  static Result<std::unique_ptr<ToolOutput>> Start(const std::vector<std::string>& argv, const std::string& password,
                                                   int in_fd = -1);
  // The lines of an open file instead of a running tool's, from where the descriptor stands (it is
  // the reader's from now on): how the fuzz target feeds the restore's script reader.
  static std::unique_ptr<ToolOutput> Reading(int fd);
  ToolOutput(const ToolOutput&) = delete;
  ToolOutput& operator=(const ToolOutput&) = delete;
  // Kills a tool that is still running.
  ~ToolOutput();

  // The next line without its line feed; false once the output ended. A line longer than
  // max_line fails.
  Result<bool> NextLine(std::string& line, std::size_t max_line);
  // Up to size bytes of its output, as many as have come (at least one); 0 once the output ended.
  Result<std::size_t> Read(char* into, std::size_t size);
  // Waits for the tool to end: its exit status and standard error (out stays empty).
  ToolRun Finish();

 private:
  ToolOutput() = default;
  Result<void> awaitOutput();
  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string err_text_;  // standard error read so far
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// A new folder only the service's user may enter (0700) under the temporary folder; a folder
// that refuses it fails as FolderFailure says.
Result<std::string> PrivateTempDir(const std::string& stem);
// Removes such a folder with the files named (and whatever else it holds, when the server can
// still open it): nothing is left behind, also when the server has no file descriptors to spare.
void RemovePrivateDir(const std::string& dir, std::initializer_list<std::string_view> files);
// The temporary folder: TMPDIR, else /tmp.
std::string TempRoot();

// Whether a write failed because the disk it went to is full (ENOSPC, or EDQUOT for a quota).
bool DiskFull(int err);
// The same, told by a tool's complaint on standard error (the tools speak in the C locale).
bool ToolSaysDiskFull(const std::string& err);
// A folder of the server's (kTempFolder, kStateFolder) refused what (errno err): a full disk is 507
// naming the folder; a missing, read-only or unusable folder, or no descriptors left, is 503
// "unavailable". The cause goes to the log, never to the client.
Error FolderFailure(std::string_view folder, int err, std::string what);

// Where a file the service writes at path really goes: path itself, or /dev/full (which refuses
// every write with ENOSPC, as a full disk does) for a path under the folder a test named with
// FillDiskForTesting. An empty folder ends it.
std::string WriteTarget(const std::string& path);
void FillDiskForTesting(const std::string& folder);

// Told the arguments of every tool about to be started (tests count the dumps made); empty ends it.
void OnToolStartForTesting(std::function<void(const std::vector<std::string>& argv)> hook);

}  // namespace kivo::server
