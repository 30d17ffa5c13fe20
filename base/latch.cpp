/*
 * Sets the flag under the mutex, then wakes all waiters; a later wait returns at once.
 */
#include "base/latch.h"

namespace kivo {

void Latch::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

void Latch::wait() const {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return open_; });
}

bool Latch::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

}  // namespace kivo
