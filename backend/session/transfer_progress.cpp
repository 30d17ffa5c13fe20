/*
 * Copies a watched transfer's byte counts into the record the page reads.
 */
#include "backend/session/transfer_progress.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(TransferProgress, KIVO_F(Received), KIVO_F(Total), KIVO_F(Sent), KIVO_F(SendTotal))

TransferProgress TransferProgressOf(const apiclient::WatchedTransfer& transfer) {
  const apiclient::TransferProgress::Bytes now = transfer.now();
  // Filled by position, so the order must match the fields of TransferProgress.
  return {now.received, now.total, now.sent, now.send_total};
}

}  // namespace kivo::backend
