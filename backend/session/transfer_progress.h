// How far a long transfer through the service client has come, as the page asks while its call
// is pending: a backup downloaded or restored, a customer PO PDF attached or fetched.
#pragma once

#include <cstdint>

#include "backend/apiclient/client.h"
#include "base/record.h"

namespace kivo::backend {

// The bytes as they cross the link and the whole length, each way (0 when unknown, or when none is
// under way): Received of Total for what comes from the service, Sent of SendTotal for what goes
// to it. A request's body is sent whole while the service is still at work on it, so a long call
// may show all sent and nothing received for a while. Minutes pass over a slow link, and the page
// says how far the transfer has come.
struct TransferProgress {
  std::int64_t Received = 0;
  std::int64_t Total = 0;
  std::int64_t Sent = 0;
  std::int64_t SendTotal = 0;
  KIVO_RECORD(TransferProgress);
};

// The newest watched transfer's bytes so far; zeros when none is under way.
TransferProgress TransferProgressOf(const apiclient::WatchedTransfer& transfer);

}  // namespace kivo::backend
