// The user's unsaved quotations kept on the service: their page records and the bound object that
// lists, reads, saves and deletes them (drafts.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "backend/apicontract/quotations.h"
#include "backend/session/sign_in_gate.h"
#include "base/error.h"
#include "base/record.h"

namespace kivo::bind {
class Dispatcher;
}

namespace kivo::backend {

// One row of the drafts list, as the service sends it.
using apicontract::DraftSummaryDTO;

// One draft in full. The page's own rather than the service's apicontract::Draft: the page takes the
// payload as the text of its JSON, and a draft without a client as client code 0.
struct DraftDTO {
  std::string Payload;  // the stored payload JSON; empty when the reply has none
  std::string Subject;
  std::string CustomerName;
  std::string UpdatedAt;  // RFC 3339
  std::string Label;
  std::string Currency;  // as the service sent it
  std::int64_t ID = 0;
  std::int32_t ItemCount = 0;
  std::int64_t CustomerID = 0;  // the client code; 0 when absent
  bool operator==(const DraftDTO&) const = default;
  KIVO_RECORD(DraftDTO);
};

// What the page saves.
struct SavedDraft {
  std::string Payload;  // the editor's draft payload JSON
  std::string Subject;
  std::string CustomerName;
  std::string Label;
  std::int64_t ID = 0;  // 0 for a new draft
  std::int32_t ItemCount = 0;
  std::int64_t CustomerID = 0;  // the client code
  bool operator==(const SavedDraft&) const = default;
  KIVO_RECORD(SavedDraft);
};

// The drafts' bound operations; sign-in checked, everything else is the service's.
class Drafts {
 public:
  explicit Drafts(const SignInGate& gate) : gate_(gate) {}

  Result<std::vector<DraftSummaryDTO>> ListDrafts();
  Result<DraftDTO> GetDraft(std::int64_t id);
  Result<std::int64_t> SaveDraft(SavedDraft draft);
  Result<void> DeleteDraft(std::int64_t id);

 private:
  const SignInGate& gate_;
};

// Registers the methods of o under the page's object name "Quotation".
void bindDrafts(bind::Dispatcher& d, Drafts& o);

}  // namespace kivo::backend
