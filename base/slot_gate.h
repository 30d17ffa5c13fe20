// A process-wide bound on costly work that runs in parallel (a password's derivation, a sent
// picture's decode): a number of slots, each held while one piece of the work runs. A taker waits
// for a free slot at most a set time and then fails, rather than queueing without end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/error.h"

namespace kivo {

class SlotGate {
 public:
  // As many slots as cores (at least 1) and a wait of 3 s, until set otherwise.
  SlotGate();
  static int default_count();
  // The count (at least 1) and the wait (at least 0) from now on; takers already waiting see them.
  void set_limit(int count, std::chrono::milliseconds wait);

  // One slot, held until destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class SlotGate;
    explicit Slot(SlotGate* gate) : gate_(gate) {}
    SlotGate* gate_;
  };
  // A slot, or busy when none came free within the wait.
  Result<Slot> take(const Error& busy);

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int limit_;
  std::chrono::milliseconds wait_{3000};
  int taken_ = 0;
};

}  // namespace kivo
