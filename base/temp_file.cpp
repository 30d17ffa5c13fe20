#include "base/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kivo {

int unnamed_temp_file(std::string_view prefix, off_t room) {
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir && *dir ? dir : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string path = folder + "/" + std::string(prefix) + "-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
  }
  if (fd < 0 || room <= 0) return fd;
  // Blocks reserved, not written: the disk says whether it has them without a byte going to it.
  // They are reserved past the file's end, for its first bytes, and never given back by cutting
  // the file to nothing: ext4 takes a file cut to nothing as one being replaced, and at its close
  // writes all it then holds to the disk and waits for it, though the file is unnamed and goes.
  int err = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, room) == 0 ? 0 : errno;
  if (err == EOPNOTSUPP || err == EINTR) {
    // A file system that cannot reserve past the end: the room is the file's length, then cut.
    do err = ::posix_fallocate(fd, 0, room);
    while (err == EINTR);
    if (err == 0 && ::ftruncate(fd, 0) != 0) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace kivo
