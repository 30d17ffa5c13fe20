// The deadlines every wait on the database keeps, and the request's budget they are charged to.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "backend/store/db/db.h"

namespace kivo::store {

using Clock = std::chrono::steady_clock;
// When a wait must end; none for a wait without an end.
using Deadline = std::optional<Clock::time_point>;

inline Deadline earlier(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

inline bool passed(Deadline d) { return d && Clock::now() >= *d; }

// How long past its statement time-out an answer may still take before the server counts as
// stalled (the server ends the statement itself, and says so, at the time-out).
inline constexpr auto kAnswerGrace = std::chrono::seconds(5);

// One operation of the pool or of a transaction against a budget (the one given, else the calling
// thread's): the deadline it must keep, and the time it took charged when it ends. An exempt one
// neither.
class Section {
 public:
  explicit Section(bool exempt = false, Budget* budget = nullptr);
  ~Section() {
    if (budget_) budget_->spend(Clock::now() - start_);
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;
  Deadline until() const { return budget_ ? Deadline(start_ + budget_->left()) : std::nullopt; }
  bool budgeted() const { return budget_ != nullptr; }
  std::chrono::milliseconds left() const {
    return budget_ ? std::chrono::duration_cast<std::chrono::milliseconds>(budget_->left()) : std::chrono::milliseconds(0);
  }

 private:
  Budget* budget_;
  Clock::time_point start_ = Clock::now();
};

// The request's time for the database ran out before a wait began.
Error spent();

}  // namespace kivo::store
