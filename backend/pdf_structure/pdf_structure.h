// The customer PO PDF check: our own small inspector that decides, before any database work,
// whether uploaded bytes are an acceptable PDF. It reads the object syntax just far enough to find
// the last cross-reference section, its trailer and the document catalog, and refuses encrypted
// files; it never renders or rewrites the document. The page recognises the texts below by parts
// of their wording, so they are binding word for word.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace kivo::pdf_structure {

inline constexpr std::size_t kCustomerPOMaxBytes = 20971520;  // 20 MiB

inline const Error ErrCustomerPOTooLarge{"the customer PO PDF is larger than 20 MB"};
// Always returned with a detail after ": ".
inline const Error ErrCustomerPOInvalidPDF{"the customer PO document is not a valid PDF"};
inline const Error ErrCustomerPOEncryptedPDF{
    "the customer PO PDF is password-protected; an unlocked copy is required"};
// A value or object syntax fault; callers see it only as text inside an ErrCustomerPOInvalidPDF error.
inline const Error ErrMalformedPDFStructure{"malformed PDF structure"};

// Nothing when the bytes are an acceptable customer PO PDF. A pure function of the buffer: any
// number of checks may run at once.
Result<void> ValidatePurchaseOrderPDF(std::string_view data);

}  // namespace kivo::pdf_structure
