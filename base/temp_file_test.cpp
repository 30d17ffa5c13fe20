#include "base/temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace kivo {
namespace {

// What this process has written into files that was dropped before it reached the disk.
long long droppedWrites() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "cancelled_write_bytes:") return value;
  return -1;
}

constexpr std::size_t kWritten = 4 << 20;

// How much of what was written to a new scratch file never reached the disk because it was dropped
// at the file's close.
long long droppedAtClose() {
  const int fd = unnamed_temp_file("kivo-temp-file-test");
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size != 0) {
    ::close(fd);
    return -1;
  }
  const std::string bytes(kWritten, 'k');
  const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  const long long before = droppedWrites();
  ::close(fd);
  return written ? droppedWrites() - before : -1;
}

// How much of what was written to a named file of the folder was dropped when the file was cut to
// nothing: whether the file system counts a write it drops at all.
long long droppedByCutting(const std::string& folder) {
  std::string path = folder + "/kivo-temp-file-control-XXXXXX";
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  const std::string bytes(kWritten, 'k');
  long long dropped = -1;
  if (::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
    const long long before = droppedWrites();
    if (::ftruncate(fd, 0) == 0) dropped = droppedWrites() - before;
  }
  ::close(fd);
  return dropped;
}

// A scratch file lives and dies in memory: at its close none of what it held is sent to the disk
// (ext4, XFS and btrfs send it all, and wait, for a file once cut to nothing, or one whose room was
// reserved and given back that way).
TEST(UnnamedTempFileTest, ClosingAScratchFileSendsNothingToTheDisk) {
  const char* given = std::getenv("TMPDIR");
  const std::string folder = given && *given ? given : "/tmp";
  struct statfs fs {};
  ASSERT_EQ(::statfs(folder.c_str(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << folder << " is in memory: no disk to spare";
  if (droppedWrites() < 0) GTEST_SKIP() << "no write accounting in /proc/self/io";
  // Nearly all of it: the system's own writeback may have taken a few pages meanwhile.
  constexpr long long kMost = static_cast<long long>(kWritten) * 3 / 4;
  if (droppedByCutting(folder) < kMost) GTEST_SKIP() << folder << "'s file system counts no write it drops";
  EXPECT_GE(droppedAtClose(), kMost);
}

}  // namespace
}  // namespace kivo
