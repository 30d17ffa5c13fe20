// Download names come from the service's headers and become a file name on the user's disk: no
// header may yield a path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/apiclient/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);
  std::string name = kivo::apiclient::FileNameFromDisposition(header, "download.pdf");
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) std::abort();
  return 0;
}
