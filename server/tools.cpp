#include "server/tools.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "server/errors.h"
#include "server/reply.h"

extern char** environ;

namespace kivo::server {

namespace {

constexpr std::size_t kCaptureLimit = std::size_t{1} << 20;

// What a tool writes to a pipe of ours, up to the cap; the rest is read and dropped so that the
// tool never blocks on a full pipe.
struct Capture {
  int fd = -1;
  std::string text;
  // One read; false once the tool closed its end (or the pipe broke).
  bool readSome() {
    char buf[8192];
    ssize_t n;
    do n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    text.append(buf, std::min(static_cast<std::size_t>(n), kCaptureLimit - std::min(kCaptureLimit, text.size())));
    return true;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads both captures until the tool has closed both its ends.
void readAll(Capture& out, Capture& err) {
  for (;;) {
    pollfd p[2] = {{out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
    if (out.fd < 0 && err.fd < 0) return;
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      out.close(), err.close();
      return;
    }
    for (auto [c, ready] : {std::pair{&out, p[0]}, std::pair{&err, p[1]}})
      if (c->fd >= 0 && ready.revents != 0 && !c->readSome()) c->close();
  }
}

// A tool that could not be started: out of descriptors, processes or memory passes with time (503
// "unavailable"); anything else (no such program) is the installation's own fault.
Error startFailure(const std::string& program, std::string_view step, int err) {
  std::string detail = "run " + program + ": " + std::string(step) + ": " + std::strerror(err);
  if (err == EMFILE || err == ENFILE || err == ENOMEM || err == EAGAIN) return server_unavailable(std::move(detail));
  return server_fault(std::move(detail));
}

// A pipe for a child's output, read into memory: what the tool says goes nowhere near the
// temporary folder, so a full or unusable folder cannot swallow its complaint about that folder.
Result<void> outputPipe(const std::string& program, int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(startFailure(program, "create a pipe", errno));
  return {};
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

std::mutex tool_hook_mu;
std::function<void(const std::vector<std::string>&)> tool_hook;

// Starts argv with standard input from in_fd (else /dev/null) and out_fd/err_fd as its standard
// output and error; returns posix_spawnp's error number.
int spawnTool(const std::vector<std::string>& argv, const std::string& password, int in_fd, int out_fd, int err_fd,
              pid_t& pid) {
  {
    std::lock_guard lock(tool_hook_mu);
    if (tool_hook) tool_hook(argv);
  }
  // A descriptor already at 0 would be kept by its dup2 with its close-on-exec mark on, so the
  // input goes through a copy above the standard three.
  int input = -1;
  if (in_fd >= 0) {
    input = ::fcntl(in_fd, F_DUPFD_CLOEXEC, 3);
    if (input < 0) return errno;
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_store = toolEnvironment(password);
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (input >= 0) ::close(input);
  return rc;
}

// A tool started with its output and its complaints on pipes of ours, whose read ends come back.
struct Started {
  pid_t pid;
  int out;
  int err;
};
Result<Started> startPiped(const std::vector<std::string>& argv, const std::string& password, int in_fd) {
  if (argv.empty()) return fail(server_fault("run tool: no program"));
  int out[2], err[2];
  TRY(outputPipe(argv[0], out));
  if (auto piped = outputPipe(argv[0], err); !piped) {
    ::close(out[0]);
    ::close(out[1]);
    return fail(piped.error());
  }
  pid_t pid = 0;
  int rc = spawnTool(argv, password, in_fd, out[1], err[1], pid);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return fail(startFailure(argv[0], "start it", rc));
  }
  return Started{pid, out[0], err[0]};
}

}  // namespace

Result<std::unique_ptr<ToolOutput>> ToolOutput::Start(const std::vector<std::string>& argv,
                                                     const std::string& password, int in_fd) {
  const Started s = TRY(startPiped(argv, password, in_fd));
  std::unique_ptr<ToolOutput> t(new ToolOutput());
  t->out_ = s.out;
  t->err_ = s.err;
  t->pid_ = s.pid;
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
    TRY(awaitOutput());
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("read the tool's output: ") + std::strerror(errno));
    if (n == 0) eof_ = true;
    else buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

// The tool's complaints are taken as they come: one that fills its pipe would wait for us while we
// wait for its output.
Result<void> ToolOutput::awaitOutput() {
  while (err_ >= 0) {
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("read the tool's output: ") + std::strerror(errno));
    }
    if (p[1].revents != 0) {
      Capture c{err_, std::move(err_text_)};
      if (!c.readSome()) c.close();
      err_ = c.fd;
      err_text_ = std::move(c.text);
    }
    if (p[0].revents != 0) return {};
  }
  return {};
}

Result<std::size_t> ToolOutput::Read(char* into, std::size_t size) {
  if (size == 0) return 0;
  if (pos_ < buf_.size()) {
    const std::size_t n = std::min(size, buf_.size() - pos_);
    std::memcpy(into, buf_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  for (;;) {
    if (eof_) return 0;
    TRY(awaitOutput());
    const ssize_t n = ::read(out_, into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::string("read the tool's output: ") + std::strerror(errno));
    if (n == 0) eof_ = true;
    else return static_cast<std::size_t>(n);
  }
}

ToolRun ToolOutput::Finish() {
  ToolRun run;
  if (out_ >= 0) {
    ::close(out_);  // a tool still writing gets SIGPIPE rather than blocking
    out_ = -1;
  }
  // Its complaints to their end: its side of the pipe closes as it ends.
  Capture none, err{err_, std::move(err_text_)};
  readAll(none, err);
  err_ = -1;
  run.err = std::move(err.text);
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

Result<ToolRun> RunTool(const std::vector<std::string>& argv, const std::string& password, int in_fd) {
  const Started s = TRY(startPiped(argv, password, in_fd));
  Capture out_text{s.out}, err_text{s.err};
  readAll(out_text, err_text);
  int status = 0;
  while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ToolRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = std::move(out_text.text);
  run.err = std::move(err_text.text);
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

void OnToolStartForTesting(std::function<void(const std::vector<std::string>& argv)> hook) {
  std::lock_guard lock(tool_hook_mu);
  tool_hook = std::move(hook);
}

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

Error FolderFailure(std::string_view folder, int err, std::string what) {
  std::string detail = std::move(what) + ": " + std::strerror(err);
  return DiskFull(err) ? disk_full(folder, std::move(detail)) : server_unavailable(std::move(detail));
}

Result<std::string> PrivateTempDir(const std::string& stem) {
  std::string path = TempRoot() + "/" + stem + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) return fail(FolderFailure(kTempFolder, errno, "create a folder in " + TempRoot()));
  return path;
}

void RemovePrivateDir(const std::string& dir, std::initializer_list<std::string_view> files) {
  std::error_code ec;
  // By name first: an unlink and a rmdir need no descriptor, so a server out of them still cleans up.
  for (std::string_view f : files) std::filesystem::remove(dir + "/" + std::string(f), ec);
  if (!std::filesystem::remove(dir, ec)) std::filesystem::remove_all(dir, ec);
}

}  // namespace kivo::server
