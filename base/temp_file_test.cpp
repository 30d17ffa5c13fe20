#include "base/temp_file.h"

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

// How much of what was written to a new scratch file, probed for `room`, never reached the disk
// because it was dropped at the file's close.
long long droppedAtClose(off_t room) {
  const int fd = unnamed_temp_file("kivo-temp-file-test", room);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size != 0) {
    ::close(fd);
    return -1;
  }
  const std::string bytes(4 << 20, 'k');
  const bool written = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  const long long before = droppedWrites();
  ::close(fd);
  return written ? droppedWrites() - before : -1;
}

// A scratch file lives and dies in memory: a file whose room was probed is no exception, and at
// its close none of what it held is sent to the disk (ext4, XFS and btrfs send it all, and wait,
// for a file once cut to nothing).
TEST(UnnamedTempFileTest, ClosingAProbedFileSendsNothingToTheDisk) {
  const char* given = std::getenv("TMPDIR");
  const std::string folder = given && *given ? given : "/tmp";
  struct statfs fs {};
  ASSERT_EQ(::statfs(folder.c_str(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << folder << " is in memory: no disk to spare";
  if (droppedWrites() < 0) GTEST_SKIP() << "no write accounting in /proc/self/io";
  // Nearly all of it: the system's own writeback may have taken a few pages meanwhile.
  constexpr long long kMost = (4 << 20) * 3 / 4;
  if (droppedAtClose(0) < kMost) GTEST_SKIP() << folder << "'s file system counts no write it drops";
  EXPECT_GE(droppedAtClose(64 * 1024), kMost);
}

}  // namespace
}  // namespace kivo
