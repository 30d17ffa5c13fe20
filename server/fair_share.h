// A limit the members of the company share (the archive list slots, the streamed replies' room in
// the temporary folder, the backup slots): one holder, an account (or, for a reply nobody signed in
// for, an address), takes at most a small part of it, and the last units are kept for holders that
// hold none of it, so however many or however slow the requests of a few heavy holders are, a
// member who holds nothing finds room.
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
  // kKept: what is left is kept for holders that hold none of the limit.
  enum class Taken { kYes, kAllTaken, kPartTaken, kKept };

  // total units in all; at most part of them held by one holder; a holder that holds some already
  // never takes the last `kept` of them.
  FairShare(std::uint64_t total, std::uint64_t part, std::uint64_t kept = 0)
      : total_(total), left_(total), part_(part), kept_(kept) {}
  // What one holder may take of a total, and what is kept for holders that hold none: an eighth of
  // it each, in whole units of `unit`, at least one unit; none kept when one part is all there is.
  // However many heavy holders there are, they hold at most all but the kept part.
  struct Parts {
    std::uint64_t part, kept;
  };
  static Parts SmallParts(std::uint64_t total, std::uint64_t unit = 1) {
    unit = std::max<std::uint64_t>(unit, 1);
    const std::uint64_t part = std::max(unit, total / 8 / unit * unit);
    return {part, total > part ? part : 0};
  }
  FairShare(std::uint64_t total, Parts parts) : FairShare(total, parts.part, parts.kept) {}

  // Takes n units for holder. beyond_part: the holder's part does not bound it (a reply already
  // begun that may not wait for its reader), though the units kept for others still do.
  Taken Take(const std::string& holder, std::uint64_t n, bool beyond_part = false);
  void Give(const std::string& holder, std::uint64_t n);
  // One unit taken for holder and given back when the handle's last copy goes; nullptr, with why in
  // *taken, when it is refused.
  static std::shared_ptr<void> Hold(const std::shared_ptr<FairShare>& share, std::string holder, Taken* taken = nullptr);

  std::uint64_t part() const { return part_; }
  std::uint64_t kept() const { return kept_; }

 private:
  std::mutex mu_;
  const std::uint64_t total_;
  std::uint64_t left_;
  const std::uint64_t part_;
  const std::uint64_t kept_;
  std::unordered_map<std::string, std::uint64_t> held_;
};

// The holder a signed-in request counts against, whatever address it comes from.
inline std::string AccountHolder(std::int64_t account) { return "account " + std::to_string(account); }

}  // namespace kivo::server
