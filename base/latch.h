// A gate that opens once and stays open. Bound calls that arrive while the start-up hook is still
// running wait on one for what the hook hands over. Unlike std::latch, opening it again is harmless.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kivo {

class Latch {
 public:
  void open();
  void wait() const;
  bool is_open() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace kivo
