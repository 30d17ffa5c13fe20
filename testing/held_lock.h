// Test support: a lock taken in a transaction of the test's own and held until release() (or, as a
// last resort, half an hour: past any test's own limit). held() tells whether it still stood, so a
// test asserts what a service did while the lock held it up (answered, refused) rather than how fast
// it did so.
#pragma once

#include <memory>
#include <string>

namespace kivo::testing {

class HeldLock {
 public:
  // Connects to url, begins a transaction and runs lock_sql in it (e.g. SELECT ... FOR UPDATE).
  // Throws std::runtime_error when any of that fails.
  HeldLock(const std::string& url, const std::string& lock_sql);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  // Rolls the transaction back (at once, or already done when the last resort passed).
  void release();
  bool held() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::testing
