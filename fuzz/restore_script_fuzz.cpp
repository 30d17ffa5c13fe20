// A restore reads the rows of an uploaded backup through pg_restore's script, which the file's
// author shapes: table names, column lists, row text, line lengths. The reader must refuse what it
// does not know and never fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/services/backup.h"
#include "server/tools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("script", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (std::size_t at = 0; at < size;) {
    const ssize_t n = ::write(fd, data + at, size - at);
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  auto script = kivo::server::ToolOutput::Reading(fd);
  (void)kivo::server::ReadRestoreScript(*script);
  return 0;
}
