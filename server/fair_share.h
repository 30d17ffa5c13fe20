// A limit the members of the company share (the archive list slots, the streamed replies' room in
// the temporary folder, the backup slots): one holder, an account (or, for a reply nobody signed in
// for, an address), takes at most its part of it, so however many or however slow its own requests
// are, the others find theirs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kivo::server {

class FairShare {
 public:
  enum class Taken { kYes, kAllTaken, kPartTaken };

  // total units in all, at most part of them held by one holder.
  FairShare(std::uint64_t total, std::uint64_t part) : left_(total), part_(part) {}
  // What one holder may take of total: half, in whole units of `unit`, and at least one unit.
  static std::uint64_t HalfOf(std::uint64_t total, std::uint64_t unit = 1) {
    unit = std::max<std::uint64_t>(unit, 1);
    return std::max(unit, total / 2 / unit * unit);
  }

  Taken Take(const std::string& holder, std::uint64_t n);
  void Give(const std::string& holder, std::uint64_t n);
  // One unit taken for holder and given back when the handle's last copy goes; nullptr, with why in
  // *taken, when it is refused.
  static std::shared_ptr<void> Hold(const std::shared_ptr<FairShare>& share, std::string holder, Taken* taken = nullptr);

 private:
  std::mutex mu_;
  std::uint64_t left_;
  const std::uint64_t part_;
  std::unordered_map<std::string, std::uint64_t> held_;
};

// The holder a signed-in request counts against, whatever address it comes from.
inline std::string AccountHolder(std::int64_t account) { return "account " + std::to_string(account); }

}  // namespace kivo::server
