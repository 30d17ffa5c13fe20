// Test support: the server's own resources failing it, for the length of a test: no file
// descriptor left to the process, or a folder on a disk that is full or mounted read-only.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::server::testing {

// Takes every file descriptor this process may still open, until destroyed: every open, socket,
// pipe or accept meanwhile fails with EMFILE, as at a process's limit, while connections made
// before go on working. One that another thread closes meanwhile is free again: a test whose
// request found one takes them again (take()) and asks once more.
class OutOfDescriptors {
 public:
  OutOfDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &kept_);
    int highest = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::atoi(fd.path().filename().c_str()));
    // A limit a little above what is open, so that filling it takes a few opens, not a million.
    rlimit low = kept_;
    low.rlim_cur = std::min<rlim_t>(kept_.rlim_cur, static_cast<rlim_t>(highest) + 64);
    ::setrlimit(RLIMIT_NOFILE, &low);
    take();
  }
  ~OutOfDescriptors() {
    for (int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &kept_);
  }
  OutOfDescriptors(const OutOfDescriptors&) = delete;
  OutOfDescriptors& operator=(const OutOfDescriptors&) = delete;
  void take() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }

 private:
  rlimit kept_{};
  std::vector<int> held_;
};

// A small tmpfs of its own under /tmp, full to its last byte or read-only, unmounted and removed
// when destroyed. Mounting needs root (CAP_SYS_ADMIN): elsewhere mounted() is false and the folder
// is a plain one.
class ScratchDisk {
 public:
  enum class State { kFull, kReadOnly };
  explicit ScratchDisk(State state) {
    std::string dir = "/tmp/kivo-scratch-disk-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) return;
    path_ = dir;
    const unsigned long flags = state == State::kReadOnly ? MS_RDONLY : 0;
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", flags, "size=64k,mode=0700") == 0;
    if (!mounted_ || state != State::kFull) return;
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }
  ~ScratchDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  ScratchDisk(const ScratchDisk&) = delete;
  ScratchDisk& operator=(const ScratchDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// TMPDIR set to folder until destroyed (the server reads it for every temporary file it makes).
class TempFolderAs {
 public:
  explicit TempFolderAs(const std::string& folder) {
    if (const char* v = std::getenv("TMPDIR")) kept_ = v;
    had_ = std::getenv("TMPDIR") != nullptr;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TempFolderAs() {
    if (had_) ::setenv("TMPDIR", kept_.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  TempFolderAs(const TempFolderAs&) = delete;
  TempFolderAs& operator=(const TempFolderAs&) = delete;

 private:
  std::string kept_;
  bool had_ = false;
};

// A tmpfs of its own as the server's temporary folder until destroyed, of the size given, filled
// to its last byte when asked; unmounted and removed after. Mounting needs root: elsewhere
// mounted() is false and nothing was changed.
class SmallDisk {
 public:
  SmallDisk(std::size_t bytes, bool full) {
    std::string dir = (std::filesystem::temp_directory_path() / "kivo-small-disk-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    path_ = dir;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) return;
    mounted_ = true;
    if (full) {
      const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      const std::string block(4096, 'x');
      while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
      }
      if (fd >= 0) ::close(fd);
    }
    tmpdir_.emplace(path_);
  }
  ~SmallDisk() {
    tmpdir_.reset();
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }
  std::uint64_t free_bytes() const {
    struct statvfs st {};
    return ::statvfs(path_.c_str(), &st) == 0 ? std::uint64_t{st.f_bfree} * st.f_frsize : 0;
  }
  // What is in the folder by name, the filler aside.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      if (e.path().filename() != "filler") out.push_back(e.path().filename().string());
    return out;
  }

 private:
  std::string path_;
  bool mounted_ = false;
  std::optional<TempFolderAs> tmpdir_;
};

// The server's temporary folder failing it in one way, from construction until end() (or
// destruction): missing, a file in the folder's place, on a read-only or a full disk, or no
// descriptor left to open anything in it.
class BrokenTempFolder {
 public:
  enum class Cause { kMissing, kNotAFolder, kReadOnly, kFull, kNoDescriptors };
  explicit BrokenTempFolder(Cause cause) {
    switch (cause) {
      case Cause::kMissing:
        folder_ = "/nonexistent/kivo-temp";
        break;
      case Cause::kNotAFolder: {
        std::string file = "/tmp/kivo-not-a-folder-XXXXXX";
        const int fd = ::mkstemp(file.data());
        if (fd >= 0) ::close(fd);
        folder_ = own_ = file;
        break;
      }
      case Cause::kReadOnly:
      case Cause::kFull:
        disk_.emplace(cause == Cause::kFull ? ScratchDisk::State::kFull : ScratchDisk::State::kReadOnly);
        if (!disk_->mounted()) return;
        folder_ = disk_->path();
        break;
      case Cause::kNoDescriptors: {
        std::string dir = "/tmp/kivo-no-descriptors-XXXXXX";
        if (::mkdtemp(dir.data()) != nullptr) folder_ = own_ = dir;
        break;
      }
    }
    tmpdir_.emplace(folder_);
    if (cause == Cause::kNoDescriptors) descriptors_.emplace();
  }
  ~BrokenTempFolder() {
    end();
    std::error_code ec;
    if (!own_.empty()) std::filesystem::remove_all(own_, ec);
  }
  BrokenTempFolder(const BrokenTempFolder&) = delete;
  BrokenTempFolder& operator=(const BrokenTempFolder&) = delete;

  // False where the cause cannot be made (a mount without root): nothing was changed.
  bool made() const { return !folder_.empty(); }
  const std::string& folder() const { return folder_; }
  // Takes the descriptors freed since (none unless the cause is kNoDescriptors).
  void again() {
    if (descriptors_) descriptors_->take();
  }
  // The descriptors and TMPDIR back as they were; the folder stays for leftovers().
  void end() {
    descriptors_.reset();
    tmpdir_.reset();
  }
  // What requests left in the folder (a full disk's filler aside); after end().
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (std::filesystem::is_directory(folder_, ec))
      for (const auto& e : std::filesystem::directory_iterator(folder_, ec))
        if (e.path().filename() != "filler") out.push_back(e.path().filename().string());
    return out;
  }

 private:
  std::string folder_, own_;
  std::optional<ScratchDisk> disk_;
  std::optional<TempFolderAs> tmpdir_;
  std::optional<OutOfDescriptors> descriptors_;
};

// Each way the temporary folder fails, with what the server must answer: 507 "disk_full" for a
// full disk only, 503 "unavailable" for the rest; err is the cause as its log line ends with it.
struct TempFolderCase {
  const char* name;
  BrokenTempFolder::Cause cause;
  int status;
  const char* code;
  int err;
};
inline const std::vector<TempFolderCase> kTempFolderCases = {
    {"a missing folder", BrokenTempFolder::Cause::kMissing, 503, "unavailable", ENOENT},
    {"a file in the folder's place", BrokenTempFolder::Cause::kNotAFolder, 503, "unavailable", ENOTDIR},
    {"no descriptor left", BrokenTempFolder::Cause::kNoDescriptors, 503, "unavailable", EMFILE},
    {"a read-only disk", BrokenTempFolder::Cause::kReadOnly, 503, "unavailable", EROFS},
    {"a full disk", BrokenTempFolder::Cause::kFull, 507, "disk_full", ENOSPC},
};

// The case's failure in force until destroyed; none, with a note, where it cannot be made here.
inline std::unique_ptr<BrokenTempFolder> Break(const TempFolderCase& c) {
  auto broken = std::make_unique<BrokenTempFolder>(c.cause);
  if (broken->made()) return broken;
  std::cout << "[ SKIPPED  ] " << c.name << ": mounting a disk of its own needs root\n";
  return nullptr;
}

// Whether a log line of the request (its "error METHOD ROUTE rid=ID: " prefix) ends with err's text.
inline bool LoggedCause(const std::vector<std::string>& lines, const std::string& prefix, int err) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.starts_with(prefix) && l.ends_with(std::strerror(err)); });
}

}  // namespace kivo::server::testing
