#include "server/tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "server/errors.h"

extern char** environ;

namespace kivo::server {

namespace {

constexpr std::size_t kCaptureLimit = std::size_t{1} << 20;

std::string readCapped(int fd) {
  std::string out;
  char buf[8192];
  ::lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kCaptureLimit) {
      out.resize(kCaptureLimit);
      break;
    }
  }
  return out;
}

// An unnamed temporary file for a child's output.
int captureFile() {
  std::string path = TempRoot() + "/kivo-tool-XXXXXX";
  int fd = ::mkstemp(path.data());
  if (fd >= 0) ::unlink(path.c_str());
  return fd;
}

}  // namespace

std::string PostgresTool(const std::string& name) {
  const std::string pinned = "/usr/lib/postgresql/15/bin/" + name;
  if (::access(pinned.c_str(), X_OK) == 0) return pinned;
  return name;
}

namespace {

std::vector<std::string> toolEnvironment(const std::string& password) {
  std::vector<std::string> env;
  // Messages in the C locale: a full disk is recognised by its words (ToolSaysDiskFull).
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "PGPASSWORD=", 11) != 0 && std::strncmp(*e, "LC_ALL=", 7) != 0 &&
        std::strncmp(*e, "LC_MESSAGES=", 12) != 0 && std::strncmp(*e, "LANGUAGE=", 9) != 0)
      env.emplace_back(*e);
  env.push_back("LC_MESSAGES=C");
  if (!password.empty()) env.push_back("PGPASSWORD=" + password);
  return env;
}

// Starts argv with standard input from /dev/null and out_fd/err_fd as its standard output and
// error; returns posix_spawnp's error number.
int spawnTool(const std::vector<std::string>& argv, const std::string& password, int out_fd, int err_fd,
              pid_t& pid) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store = toolEnvironment(password);
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

Result<std::unique_ptr<ToolOutput>> ToolOutput::Start(const std::vector<std::string>& argv,
                                                     const std::string& password) {
  if (argv.empty()) return fail("run tool: no program");
  std::unique_ptr<ToolOutput> t(new ToolOutput());
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("run " + argv[0] + ": cannot create a pipe");
  t->out_ = pipe_fds[0];
  t->err_ = captureFile();
  if (t->err_ < 0) {
    ::close(pipe_fds[1]);
    return fail("run " + argv[0] + ": cannot create a temporary file");
  }
  pid_t pid = 0;
  int rc = spawnTool(argv, password, pipe_fds[1], t->err_, pid);
  ::close(pipe_fds[1]);
  if (rc != 0) return fail("run " + argv[0] + ": " + std::strerror(rc));
  t->pid_ = pid;
  return t;
}

std::unique_ptr<ToolOutput> ToolOutput::Reading(int fd) {
  std::unique_ptr<ToolOutput> t(new ToolOutput());
  t->out_ = fd;
  return t;
}

ToolOutput::~ToolOutput() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Finish();
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

Result<bool> ToolOutput::NextLine(std::string& line, std::size_t max_line) {
  for (;;) {
    std::size_t nl = buf_.find('\n', pos_);
    if (nl != std::string::npos) {
      line.assign(buf_, pos_, nl - pos_);
      pos_ = nl + 1;
      return true;
    }
    if (buf_.size() - pos_ > max_line) return fail("the tool's output has a line that is too long");
    if (eof_) {
      if (pos_ == buf_.size()) return false;
      line.assign(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      return true;
    }
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("read the tool's output: ") + std::strerror(errno));
    if (n == 0) eof_ = true;
    else buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

ToolRun ToolOutput::Finish() {
  ToolRun run;
  if (out_ >= 0) {
    ::close(out_);  // a tool still writing gets SIGPIPE rather than blocking
    out_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  if (err_ >= 0) run.err = readCapped(err_);
  return run;
}

Result<ToolRun> RunTool(const std::vector<std::string>& argv, const std::string& password) {
  if (argv.empty()) return fail("run tool: no program");
  int out_fd = captureFile(), err_fd = captureFile();
  if (out_fd < 0 || err_fd < 0) {
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    return fail("run " + argv[0] + ": cannot create a temporary file");
  }
  pid_t pid = 0;
  int rc = spawnTool(argv, password, out_fd, err_fd, pid);
  if (rc != 0) {
    ::close(out_fd);
    ::close(err_fd);
    return fail("run " + argv[0] + ": " + std::strerror(rc));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ToolRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readCapped(out_fd);
  run.err = readCapped(err_fd);
  ::close(out_fd);
  ::close(err_fd);
  return run;
}

std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

bool DiskFull(int err) { return err == ENOSPC || err == EDQUOT; }

bool ToolSaysDiskFull(const std::string& err) {
  return err.find("No space left on device") != std::string::npos ||
         err.find("Disk quota exceeded") != std::string::npos;
}

namespace {

std::mutex full_mu;
std::string full_folder;

}  // namespace

void FillDiskForTesting(const std::string& folder) {
  std::lock_guard lock(full_mu);
  full_folder = folder.empty() ? "" : std::filesystem::absolute(folder).lexically_normal().string();
}

std::string WriteTarget(const std::string& path) {
  std::lock_guard lock(full_mu);
  if (full_folder.empty()) return path;
  const std::string p = std::filesystem::absolute(path).lexically_normal().string();
  if (p.starts_with(full_folder + "/")) return "/dev/full";
  return path;
}

Result<std::string> PrivateTempDir(const std::string& stem) {
  std::string path = TempRoot() + "/" + stem + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {
    const int err = errno;
    Error e("create a temporary folder: " + std::string(std::strerror(err)));
    return fail(DiskFull(err) ? disk_full(kTempFolder, e.text()) : e);
  }
  return path;
}

}  // namespace kivo::server
