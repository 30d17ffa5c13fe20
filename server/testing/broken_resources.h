// Test support: the server's own resources failing it, for the length of a test: no file
// descriptor left to the process, or a folder on a disk that is full, small or mounted read-only.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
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

// The file systems the temporary folder's disk is tried on: tmpfs, which reserves nothing and frees
// what a file gives back at once, and ext4, with its own blocks aside, its journal and its delayed
// allocation, as on a server's disk.
enum class DiskKind { kTmpfs, kExt4 };
inline constexpr DiskKind kDiskKinds[] = {DiskKind::kTmpfs, DiskKind::kExt4};
inline const char* DiskKindName(DiskKind kind) { return kind == DiskKind::kExt4 ? "ext4" : "tmpfs"; }
// As gtest shows a test's kind where the test fails.
inline void PrintTo(DiskKind kind, std::ostream* os) { *os << DiskKindName(kind); }
// Names a value-parameterised test by its kind:
//   INSTANTIATE_TEST_SUITE_P(Disks, T, ::testing::ValuesIn(testing::kDiskKinds), testing::DiskKindNamed{});
struct DiskKindNamed {
  template <class Info>
  std::string operator()(const Info& info) const {
    return DiskKindName(info.param);
  }
};

namespace disk_detail {

// The program's path on PATH or in the system's own folders (mkfs is in sbin, often off a PATH).
inline std::string FindProgram(const std::string& name) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
  for (std::size_t from = 0; from <= dirs.size();) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::string path = dirs.substr(from, to - from) + "/" + name;
    if (to > from && ::access(path.c_str(), X_OK) == 0) return path;
    from = to + 1;
  }
  return {};
}

// Runs the program with these arguments, its input and output on /dev/null; whether it exited 0.
inline bool RunQuietly(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The image attached to a free loop device that lets go of it once nothing holds the device (the
// file system on it unmounted, or never mounted): the device's path, and in `held` its descriptor,
// to be closed once it is mounted. Empty where no loop device can be had.
inline std::string AttachLoop(int image, int& held) {
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) return {};
  std::string device;
  // Another process may take the free device between the two calls: then ask for another.
  for (int tries = 0; tries < 16 && device.empty(); ++tries) {
    const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (n < 0) break;
    const std::string name = "/dev/loop" + std::to_string(n);
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) break;
    loop_config config{};
    config.fd = static_cast<__u32>(image);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    int err = ::ioctl(fd, LOOP_CONFIGURE, &config) == 0 ? 0 : errno;
    if (err == EINVAL || err == ENOTTY) {  // a kernel before LOOP_CONFIGURE
      err = ::ioctl(fd, LOOP_SET_FD, image) == 0 ? 0 : errno;
      loop_info64 info{};
      info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (err == 0 && ::ioctl(fd, LOOP_SET_STATUS64, &info) != 0) {
        err = errno;
        ::ioctl(fd, LOOP_CLR_FD, 0);
      }
    }
    if (err == 0) {
      held = fd;
      device = name;
      break;
    }
    ::close(fd);
    if (err != EBUSY) break;
  }
  ::close(control);
  return device;
}

// Writes to fd until the disk refuses a byte more.
inline void FillToTheLastByte(int fd) {
  const std::string block(4096, 'x');
  for (std::size_t size = block.size(); size > 0; size /= 2)
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  ::fsync(fd);
}

}  // namespace disk_detail

// A disk of its own, tmpfs or ext4, as the server's temporary folder until destroyed: `bytes` free
// (df's "Avail") in an empty folder, or filled to its last byte when `full`; unmounted and removed
// after. Mounting needs root, an ext4 disk also mkfs.ext4 (e2fsprogs) and a loop device: where any
// is refused mounted() is false, refused() says which, and nothing was changed.
//
// An ext4 disk is a sparse image in the temporary folder of before, made by mkfs.ext4 and mounted
// through a loop device. The image is made larger than `bytes` by what ext4 keeps for itself (its
// journal, inode tables and the blocks it holds aside), then a file the server does not know of
// ("filler", which names() leaves out) takes what is beyond `bytes`: the tests size disks by the
// room they leave, on either kind.
class SmallDisk {
 public:
  SmallDisk(std::size_t bytes, bool full, DiskKind kind = DiskKind::kTmpfs) : kind_(kind) {
    std::string dir = (std::filesystem::temp_directory_path() / "kivo-small-disk-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      refused_ = "no folder could be made for the disk: " + std::string(std::strerror(errno));
      return;
    }
    path_ = dir;
    if (kind == DiskKind::kTmpfs) {
      const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
      if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        refused_ = "mounting a tmpfs is refused here: " + std::string(std::strerror(errno));
        return;
      }
      mounted_ = true;
    } else if (!mountExt4(bytes, full)) {
      return;
    }
    if (full) {
      const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) disk_detail::FillToTheLastByte(fd), ::close(fd);
    }
    tmpdir_.emplace(path_);
  }
  ~SmallDisk() {
    tmpdir_.reset();
    // A loop device lets go of its image once the file system is gone, after any file still open
    // in it is closed.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Why it is not mounted: what was refused, for a test's skip.
  const std::string& refused() const { return refused_; }
  DiskKind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  // What may still be written, as df shows it (ext4 keeps some of its free blocks from every writer).
  std::uint64_t free_bytes() const {
    struct statvfs st {};
    return ::statvfs(path_.c_str(), &st) == 0 ? std::uint64_t{st.f_bavail} * st.f_frsize : 0;
  }
  // What is in the folder by name, the filler aside.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      if (e.path().filename() != "filler") out.push_back(e.path().filename().string());
    return out;
  }

 private:
  bool mountExt4(std::size_t bytes, bool full) {
    const std::string mkfs = disk_detail::FindProgram("mkfs.ext4");
    if (mkfs.empty()) {
      refused_ = "mkfs.ext4 is not installed here (e2fsprogs)";
      return false;
    }
    // As tmpfs rounds its size up to a page.
    const std::uint64_t want = (std::uint64_t{bytes} + 4095) / 4096 * 4096;
    // ext4 keeps up to a quarter of a small disk for itself; mkfs refuses one under a megabyte.
    std::uint64_t image = want + want / 2 + (std::uint64_t{2} << 20);
    for (int attempt = 0; attempt < 3; ++attempt, image *= 2) {
      if (!mountImage(mkfs, image)) return false;
      if (full || free_bytes() >= want) {
        if (!full) leave(want);
        return true;
      }
      ::umount2(path_.c_str(), 0);
      mounted_ = false;
    }
    refused_ = "an ext4 image left less room than " + std::to_string(want) + " bytes";
    return false;
  }

  bool mountImage(const std::string& mkfs, std::uint64_t size) {
    std::string image = (std::filesystem::temp_directory_path() / "kivo-small-disk-image-XXXXXX").string();
    const int fd = ::mkostemp(image.data(), O_CLOEXEC);
    if (fd < 0) {
      refused_ = "no image file could be made: " + std::string(std::strerror(errno));
      return false;
    }
    int loop = -1;
    std::string device;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
      refused_ = "the image could not be sized: " + std::string(std::strerror(errno));
    else if (!disk_detail::RunQuietly(mkfs, {"mkfs.ext4", "-q", "-F", "-m", "0", image}))
      refused_ = "mkfs.ext4 failed on an image of " + std::to_string(size) + " bytes";
    else if ((device = disk_detail::AttachLoop(fd, loop)).empty())
      refused_ = "no loop device can be had here: " + std::string(std::strerror(errno));
    // The loop device holds the image open from now on; its blocks go when the device lets go.
    ::unlink(image.c_str());
    ::close(fd);
    if (device.empty()) return false;
    mounted_ = ::mount(device.c_str(), path_.c_str(), "ext4", 0, nullptr) == 0;
    if (!mounted_) refused_ = "mounting an ext4 image is refused here: " + std::string(std::strerror(errno));
    ::close(loop);
    if (!mounted_) return false;
    // An empty folder, as tmpfs's: mkfs's lost+found is of no use to a disk that lives for a test.
    ::rmdir((path_ + "/lost+found").c_str());
    ::chmod(path_.c_str(), 0700);
    return true;
  }

  // Takes what the disk has beyond `want` in the filler. The file system's own map of the filler
  // may take a block more or less than asked: a few rounds bring it to the block.
  void leave(std::uint64_t want) {
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::uint64_t length = 0;
    for (int round = 0; round < 8; ++round) {
      const std::uint64_t now = free_bytes();
      if (now > want && ::fallocate(fd, 0, static_cast<off_t>(length), static_cast<off_t>(now - want)) == 0) {
        length += now - want;
      } else if (now < want && length > 0) {
        length -= std::min(length, want - now);
        if (::ftruncate(fd, static_cast<off_t>(length)) != 0) break;
      } else {
        break;
      }
    }
    ::fsync(fd);
    ::close(fd);
  }

  DiskKind kind_;
  std::string path_, refused_;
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

// Whether a log line of the request (its "error METHOD ROUTE rid=ID from=ADDRESS: " prefix) ends with err's text.
inline bool LoggedCause(const std::vector<std::string>& lines, const std::string& prefix, int err) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.starts_with(prefix) && l.ends_with(std::strerror(err)); });
}

}  // namespace kivo::server::testing
