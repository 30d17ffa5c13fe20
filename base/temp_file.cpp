/*
 * Opens a nameless scratch file, falling back to a named one unlinked at once.
 */
#include "base/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace kivo {

int unnamed_temp_file(std::string_view prefix) {
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir && *dir ? dir : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Whatever made the first open fail leads here; if this fails too, errno is mkostemp's.
  if (fd < 0) {
    std::string path = folder + "/" + std::string(prefix) + "-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
  }
  return fd;
}

}  // namespace kivo
