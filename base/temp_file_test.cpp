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

// A scratch file lives and dies in memory: a file whose room was probed is no exception, and at
// its close none of what it held is sent to the disk (ext4 would send it all, and wait, for a file
// once cut to nothing).
TEST(UnnamedTempFileTest, ClosingAProbedFileSendsNothingToTheDisk) {
  const char* given = std::getenv("TMPDIR");
  const std::string folder = given && *given ? given : "/tmp";
  struct statfs fs {};
  ASSERT_EQ(::statfs(folder.c_str(), &fs), 0);
  if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << folder << " is in memory: no disk to spare";
  if (droppedWrites() < 0) GTEST_SKIP() << "no write accounting in /proc/self/io";

  const int fd = unnamed_temp_file("kivo-temp-file-test", 64 * 1024);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  const std::string bytes(4 << 20, 'k');
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  const long long before = droppedWrites();
  ::close(fd);
  // Nearly all of it: the system's own writeback may have taken a few pages meanwhile.
  EXPECT_GE(droppedWrites() - before, static_cast<long long>(bytes.size()) * 3 / 4);
}

}  // namespace
}  // namespace kivo
