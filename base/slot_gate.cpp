/*
 * Counts the slots in use under one mutex. take() waits until the count is below the limit, and
 * the destructor of the Slot it returned lowers the count and wakes one waiter.
 */
#include "base/slot_gate.h"

#include <algorithm>
#include <thread>

namespace kivo {

SlotGate::SlotGate() : limit_(default_count()) {}

int SlotGate::default_count() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

void SlotGate::set_limit(int count, std::chrono::milliseconds wait) {
  {
    std::lock_guard lock(mu_);
    limit_ = std::max(1, count);
    wait_ = std::max(wait, std::chrono::milliseconds(0));
  }
  freed_.notify_all();
}

Result<SlotGate::Slot> SlotGate::take(const Error& busy) {
  std::unique_lock lock(mu_);
  if (!freed_.wait_for(lock, wait_, [this] { return taken_ < limit_; })) return fail(busy);
  ++taken_;
  return Slot(this);
}

SlotGate::Slot::~Slot() {
  // A moved-from slot holds null, so each slot taken is given back once.
  if (gate_ == nullptr) return;
  {
    std::lock_guard lock(gate_->mu_);
    --gate_->taken_;
  }
  gate_->freed_.notify_one();
}

}  // namespace kivo
