#pragma once

#include <vector>

#include "backend/quotation/quotation.h"
#include "base/record.h"

namespace kivo::backend {

// The service's replies that carry the company's unit list and its client directory. The editor
// reads them to fill its lists and the administration workspace to edit them, so both read the
// same envelopes around the page's records.
struct UnitsReply {
  std::vector<CompanyUnit> Units;
  KIVO_RECORD(UnitsReply);
};

struct ClientsReply {
  std::vector<ManagedClient> Clients;
  KIVO_RECORD(ClientsReply);
};

}  // namespace kivo::backend
