// The customer PO check reads untrusted uploads: any bytes must give an answer, never a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backend/pdf_structure/pdf_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)kivo::pdf_structure::ValidatePurchaseOrderPDF(bytes);
  return 0;
}
