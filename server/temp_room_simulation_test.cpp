// The folder's owner in a world of its own: a disk whose free room and a clock this test sets, and
// callers interleaved by a seeded schedule at every point between the owner's passes, between a
// file being emptied and its room being given back, and between a writer's write and its telling
// the owner of it. After every step the owner's rules are checked against the simulated world:
//
//   (a) what is granted and not yet written never exceeds what the disk has free: no granted write
//       fails for room;
//   (b) a file is cut only for an asker that the cut serves: an asker refused was cut nothing for;
//   (c) askers are served in order: an asker granted leaves on the disk what every asker waiting
//       before it still needs, less what is on its way to them from files cut for them;
//   (d) 507 only where the folder could not hold the ask even with every file that may go gone and
//       every writer at work done, and 503 (busy) wherever it could;
//   (e) an asker refused leaves the books as they were: its share holds what it held before;
//   (f) every asker is answered once, within its wait and one look of the owner's;
//   (g) when every share has gone the books are empty and the disk is as it began.
//
// A failing schedule prints its seed, the rule it broke and the steps before it; KIVO_ROOM_SEED=n
// replays it alone. KIVO_ROOM_SEEDS=first-last runs a range (`make simulate-room`); without either a
// short range runs as part of the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/errors.h"
#include "server/temp_room.h"

namespace kivo::server {
namespace {

using namespace std::chrono_literals;
using Clock = RoomClock::Clock;
using Point = TempRoom::World::Point;

constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB;

// One actor runs at a time: the one holding the baton. It hands the baton on only at the points
// where the real callers could be overtaken, to an actor the schedule's seed picks, so a schedule is
// one interleaving and replays exactly.
class Baton {
 public:
  explicit Baton(std::uint64_t seed) : rng_(seed) {}
  int join() {
    runnable_.push_back(true);
    return static_cast<int>(runnable_.size()) - 1;
  }
  void begin() {
    std::lock_guard lock(mu_);
    turn_ = pick();
    cv_.notify_all();
  }
  void wait_turn(int self) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return turn_ == self; });
  }
  void pass(int self) {
    {
      std::lock_guard lock(mu_);
      turn_ = pick();
    }
    cv_.notify_all();
    wait_turn(self);
  }
  void leave(int self) {
    {
      std::lock_guard lock(mu_);
      runnable_[static_cast<std::size_t>(self)] = false;
      turn_ = pick();
    }
    cv_.notify_all();
  }
  // Only the actor holding the baton draws.
  std::uint64_t draw(std::uint64_t below) { return below == 0 ? 0 : rng_() % below; }

 private:
  int pick() {
    std::vector<int> r;
    for (std::size_t i = 0; i < runnable_.size(); ++i)
      if (runnable_[i]) r.push_back(static_cast<int>(i));
    return r.empty() ? -1 : r[static_cast<std::size_t>(rng_() % r.size())];
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::mt19937_64 rng_;
  std::vector<bool> runnable_;
  int turn_ = -1;
};

struct Simulation;

// One file of the folder and the share that holds its room.
struct File {
  enum class Kind { kUpload, kDownload, kList };
  enum class State { kWriting, kWhole, kGivenUp, kGone };
  std::uint64_t id = 0;
  Kind kind = Kind::kUpload;
  State state = State::kWriting;
  std::shared_ptr<RoomShare> share;
  std::uint64_t granted = 0;  // what the owner answered it was granted, less what it gave back
  std::uint64_t written = 0;  // on the disk
  std::uint64_t off_disk = 0; // left the disk while the books still count it written
  bool superseded = false;    // a list of a state that is no longer the newest
  // Readers' ends; nullopt: stalled, reading nothing.
  std::vector<std::optional<Clock::time_point>> readers;
  bool live() const { return state == State::kWriting || state == State::kWhole; }
  // Held whatever happens: the newest state's list.
  bool kept() const { return kind == Kind::kList && !superseded && live(); }
};

struct Ask {
  std::uint64_t id = 0;
  std::shared_ptr<File> file;
  std::uint64_t bytes = 0;
  std::chrono::milliseconds wait{0};
  Clock::time_point asked_at;
  bool queued = false;  // its first decision is over and it waits
  int answers = 0;
  std::optional<Result<void>> outcome;
  std::uint64_t cut = 0;  // bytes of files cut for it
};

class SimWorld final : public TempRoom::World {
 public:
  explicit SimWorld(Simulation& sim) : sim_(sim) {}
  std::optional<std::uint64_t> free_bytes() override;
  Clock::time_point now() override;
  void between(Point p, std::uint64_t share) override;

 private:
  Simulation& sim_;
};

struct Simulation {
  explicit Simulation(std::uint64_t seed) : seed(seed), baton(seed) {
    capacity = (8 + baton.draw(25)) * kMiB;
    free = capacity;
    room = std::make_unique<TempRoom>(std::make_unique<SimWorld>(*this));
  }

  const std::uint64_t seed;
  Baton baton;
  std::uint64_t capacity = 0, free = 0;
  Clock::time_point now = Clock::time_point{} + 1000h;
  std::unique_ptr<TempRoom> room;
  std::vector<std::shared_ptr<File>> files;
  std::vector<std::shared_ptr<Ask>> asks;
  std::map<std::uint64_t, std::shared_ptr<File>> by_share;  // the owner's name for a share -> its file
  std::uint64_t made = 0;
  int in_owner = 0;  // calls of the owner's under way, by any actor
  int active = 0;    // actors still at work
  int steps = 0, last_step = 400;
  bool winding_down = false;
  std::optional<std::string> broken;
  std::deque<std::string> trail;
  // Whose ask each actor's owner call is deciding, to know whom a cut serves.
  std::map<int, std::uint64_t> deciding;
  int running = -1;

  std::uint64_t draw(std::uint64_t below) { return baton.draw(below); }
  bool chance(int percent) { return draw(100) < static_cast<std::uint64_t>(percent); }

  void note(const std::string& what) {
    if (broken) return;  // the steps that led to it, not those after
    std::ostringstream line;
    line << "t=" << std::chrono::duration_cast<std::chrono::milliseconds>(now - (Clock::time_point{} + 1000h)).count()
         << "ms free=" << free << " " << what;
    trail.push_back(line.str());
    if (trail.size() > 80) trail.pop_front();
  }
  void fail(const std::string& rule) {
    if (!broken) broken = rule;
  }

  // The running actor lets another run, the rules checked before and after.
  void yield() {
    check();
    const int self = running;
    baton.pass(self);
    running = self;
    check();
  }

  std::uint64_t outstanding() const {
    std::uint64_t owed = 0;
    for (const auto& f : files)
      if (f->live() && f->granted > f->written) owed += f->granted - f->written;
    return owed;
  }

  // (a) and the books' agreement with the world, at every step.
  void check() {
    if (broken) return;
    const std::uint64_t owed = outstanding();
    if (owed > free)
      fail("(a) granted and not yet written: " + std::to_string(owed) + " bytes, with " + std::to_string(free) +
           " free on the disk");
  }

  // What the folder could hold for ask a with everything gone that will go: the disk less the
  // newest list's room and the asker's own, and what the owner keeps aside for the files that stay.
  std::uint64_t could_hold(const Ask& a) const {
    std::uint64_t held = 0, staying = 1;
    for (const auto& f : files) {
      if (!f->kept() || f == a.file) continue;
      held += std::max(f->written, f->granted);
      if (f->granted > 0) ++staying;
    }
    if (a.file->live()) held += std::max(a.file->written, a.file->granted);
    const std::uint64_t aside = TempRoom::kSlack + TempRoom::kSlackPerFile * staying + held;
    return capacity > aside ? capacity - aside : 0;
  }

  void answered(const std::shared_ptr<Ask>& a, Result<void> r) {
    ++a->answers;
    const std::string who = "ask " + std::to_string(a->id) + " (" + std::to_string(a->bytes) + " bytes, file " +
                            std::to_string(a->file->id) + ")";
    if (a->answers > 1) fail("(f) " + who + " answered twice");
    if (now > a->asked_at + a->wait + TempRoom::kLookAgain) fail("(f) " + who + " answered after its wait and a look");
    if (r) {
      note(who + " granted");
      if (a->file->live()) {
        // (c): what those waiting before it still need stays on the disk.
        std::uint64_t need = 0;
        const TempRoom::Books books = room_books();
        for (const auto& w : asks) {
          if (w == a || !w->queued || w->answers != 0 || w->id > a->id || !w->file->live()) continue;
          // What is on its way to it: files given up for it, not yet emptied.
          std::uint64_t coming = 0;
          for (const auto& s : books.shares)
            if (s.cut_for == w->file->share->id())
              if (const auto f = by_share.find(s.id); f != by_share.end() && f->second->live())
                coming += f->second->written;
          need += w->bytes - std::min(w->bytes, coming);
        }
        a->file->granted += a->bytes;
        const std::uint64_t owed = outstanding();
        const std::uint64_t left = free > owed ? free - owed : 0;
        if (left < need)
          fail("(c) " + who + " was granted room owed to askers waiting before it: " + std::to_string(left) +
               " bytes left on the disk for " + std::to_string(need) + " they still need");
      }
    } else {
      const Error& e = r.error();
      note(who + " refused: " + e.text());
      // (A writer whose request ended after files were cut for it is no longer there to serve.)
      if (a->cut > 0 && a->file->live())
        fail("(b) " + who + " was refused after " + std::to_string(a->cut) + " bytes were cut for it");
      if (a->file->live()) {
        const std::uint64_t can = could_hold(*a);
        if (as<DiskFullAt>(e) && can >= a->bytes)
          fail("(d) " + who + " answered 507 where the folder could hold " + std::to_string(can) + " bytes for it");
        // The owner may count a file that has just left the disk as still to go, until its share says.
        std::uint64_t off_disk = 0;
        for (const auto& f : files) off_disk += f->off_disk;
        if (as<RoomHeldBy>(e) && can + off_disk < a->bytes)
          fail("(d) " + who + " answered 503 where the folder could never hold it (" + std::to_string(can) + ")");
        for (const auto& s : room_books().shares)
          if (s.id == a->file->share->id() && s.granted != a->file->granted)
            fail("(e) " + who + " was refused, and its share holds " + std::to_string(s.granted) + " where it held " +
                 std::to_string(a->file->granted));
      }
    }
    a->outcome = std::move(r);
  }

  TempRoom::Books room_books() const { return room->books(); }

  std::shared_ptr<File> make(File::Kind kind) {
    auto f = std::make_shared<File>();
    f->id = ++made;
    f->kind = kind;
    f->share = room->share();
    by_share[f->share->id()] = f;
    files.push_back(f);
    return f;
  }

  std::shared_ptr<Ask> ask(const std::shared_ptr<File>& f, std::uint64_t bytes, std::chrono::milliseconds wait) {
    auto a = std::make_shared<Ask>();
    a->id = asks.size() + 1;
    a->file = f;
    a->bytes = bytes;
    a->wait = wait;
    a->asked_at = now;
    asks.push_back(a);
    note("ask " + std::to_string(a->id) + ": file " + std::to_string(f->id) + " asks " + std::to_string(bytes) +
         " waiting " + std::to_string(wait.count()) + "ms");
    ++in_owner;
    f->share->ask(bytes, wait, [this, a](Result<void> r) { answered(a, std::move(r)); });
    --in_owner;
    if (a->answers == 0) a->queued = true;
    return a;
  }

  void write(const std::shared_ptr<File>& f, std::uint64_t n) {
    if (n > free) {
      fail("(a) a write of " + std::to_string(n) + " granted bytes of file " + std::to_string(f->id) +
           " found only " + std::to_string(free) + " free");
      return;
    }
    free -= n;
    f->written += n;
    yield();  // written, not yet told
    f->share->wrote(n);
  }

  // The file leaves the disk, then its share the books.
  void end(const std::shared_ptr<File>& f) {
    if (!f->live()) return;
    note("file " + std::to_string(f->id) + " ends");
    f->share->leaving();
    f->state = File::State::kGone;
    free += f->written;
    f->off_disk = std::exchange(f->written, 0);
    f->readers.clear();
    yield();
    by_share.erase(f->share->id());
    f->share.reset();
    f->off_disk = 0;
  }

  // The owner gives a file up: emptied, its readers cut, then its room given back.
  void give_up(const std::shared_ptr<File>& f) {
    if (!f->live()) return;
    note("file " + std::to_string(f->id) + " given up (" + std::to_string(f->written) + " bytes)");
    const auto d = deciding.find(running);
    std::shared_ptr<Ask> serves;
    if (d != deciding.end())
      for (const auto& a : asks)
        if (a->answers == 0 && a->file->share && a->file->share->id() == d->second) serves = a;
    const std::uint64_t bytes = f->written;
    if (serves) serves->cut += bytes;
    f->state = File::State::kGivenUp;
    free += f->written;
    f->off_disk = std::exchange(f->written, 0);
    f->readers.clear();
    yield();  // emptied, not yet given back
    f->share->give_back_all();
    f->granted = 0;
    f->off_disk = 0;
  }

  void may_go(const std::shared_ptr<File>& f) {
    std::weak_ptr<File> w = f;
    f->share->may_go(RoomShare::Going{
        [w] {
          auto f = w.lock();
          return f && f->state == File::State::kWhole && (f->kind != File::Kind::kList || f->superseded);
        },
        [w](Clock::time_point now) {
          RoomShare::Hold h;
          auto f = w.lock();
          if (!f || f->readers.empty()) return h;
          const double forever = std::numeric_limits<double>::infinity();
          double longest = 0, soonest = forever;
          for (const auto& end : f->readers) {
            const double left =
                end ? std::max(0.0, std::chrono::duration<double>(*end - now).count()) : forever;
            longest = std::max(longest, left);
            soonest = std::min(soonest, left);
          }
          auto finite = [&](double s) { return s == forever ? std::nullopt : std::optional<double>(s); };
          h.back = finite(longest);
          h.harm = finite(soonest);
          return h;
        },
        [this, w] {
          if (auto f = w.lock()) give_up(f);
        },
        "copies",
        [w] {
          auto f = w.lock();
          return f && f->kind == File::Kind::kList && f->superseded && f->state == File::State::kWriting;
        }});
  }

  // Readers' ends that have come, and downloads whose last reader is done: what the world does at a
  // time before the owner looks at it.
  bool due() const {
    for (const auto& f : files) {
      if (!f->live()) continue;
      for (const auto& end : f->readers)
        if (end && *end <= now) return true;
    }
    return false;
  }
};

std::optional<std::uint64_t> SimWorld::free_bytes() { return sim_.free; }
Clock::time_point SimWorld::now() { return sim_.now; }
void SimWorld::between(Point p, std::uint64_t share) {
  if (p == Point::kDecided) sim_.deciding[sim_.running] = share;
  sim_.yield();
}

std::chrono::milliseconds someWait(Simulation& s) {
  if (s.chance(25)) return 0ms;
  return std::chrono::milliseconds(100 + s.draw(3000));
}

// A writer of uploads, downloads (a backup made, then read) and the newest state's list, one at a
// time, asking a step at a time for what it has still to write.
void writer(Simulation& s) {
  while (!s.broken && !s.winding_down) {
    const std::uint64_t kind = s.draw(10);
    File::Kind k = kind < 5 ? File::Kind::kUpload : kind < 7 ? File::Kind::kDownload : File::Kind::kList;
    // A new state of the archive: the newest list is superseded, and a list of the new one made. Only
    // while no call of the owner's is under way, so that what it was told of its files holds.
    if (k == File::Kind::kList && s.in_owner > 0) k = File::Kind::kUpload;
    const std::uint64_t size = (64 + s.draw(s.capacity / kKiB / 3)) * kKiB;
    std::uint64_t step = k == File::Kind::kDownload ? size : (256 + s.draw(2048)) * kKiB;
    if (k == File::Kind::kList)
      for (auto& f : s.files)
        if (f->kind == File::Kind::kList) f->superseded = true;
    auto f = s.make(k);
    if (k == File::Kind::kList) s.may_go(f);
    const std::chrono::milliseconds wait = someWait(s);
    bool whole = true;
    while (f->granted < size && f->live()) {
      const std::uint64_t ask_for = std::min(step, size - f->granted);
      auto a = s.ask(f, ask_for, wait);
      // Some writers' requests end while they wait: their share goes, their ask is still answered.
      while (a->answers == 0 && !s.broken) {
        if (f->live() && s.chance(3)) s.end(f);
        s.yield();
      }
      if (!a->outcome || !*a->outcome) {
        whole = false;
        break;
      }
      std::uint64_t left = ask_for;
      while (left > 0 && f->live() && !s.broken) {
        const std::uint64_t n = std::min<std::uint64_t>(left, (1 + s.draw(3)) * left / 3 + 1);
        s.write(f, std::min(n, left));
        left -= std::min(n, left);
      }
    }
    if (!whole || !f->live()) {
      s.end(f);
      s.yield();
      continue;
    }
    if (k == File::Kind::kUpload) {
      for (std::uint64_t i = s.draw(4); i > 0; --i) s.yield();
      s.end(f);
    } else {
      f->state = File::State::kWhole;
      if (k == File::Kind::kDownload) {
        s.may_go(f);
        f->readers.push_back(s.now + std::chrono::milliseconds(200 + s.draw(6000)));
      }
    }
    s.yield();
  }
}

// Clients reading the copies and downloads at their own paces; some stall.
void readers(Simulation& s) {
  while (!s.broken && !s.winding_down) {
    std::vector<std::shared_ptr<File>> whole;
    for (auto& f : s.files)
      if (f->state == File::State::kWhole && f->kind != File::Kind::kUpload) whole.push_back(f);
    if (!whole.empty()) {
      auto& f = whole[s.draw(whole.size())];
      if (s.chance(30)) f->readers.push_back(std::nullopt);
      else if (s.chance(50) || f->kind == File::Kind::kList)
        f->readers.push_back(s.now + std::chrono::milliseconds(100 + s.draw(8000)));
      // A stalled reader gives up now and then.
      if (s.chance(20)) std::erase(f->readers, std::nullopt);
    }
    s.yield();
  }
}

// The world's time: readers whose time came are done, and a download whose readers are all done is
// removed, before the owner looks; the owner looks at least every kLookAgain.
void clock(Simulation& s) {
  bool looked = false;
  for (;;) {
    if (s.broken) return;
    bool waiting = false;
    for (const auto& a : s.asks)
      if (a->answers == 0) waiting = true;
    if (s.due()) {
      for (auto& f : s.files) {
        if (!f->live()) continue;
        std::erase_if(f->readers, [&](const auto& end) { return end && *end <= s.now; });
        if (f->kind == File::Kind::kDownload && f->readers.empty() && f->state == File::State::kWhole) {
          const auto ending = f;
          s.end(ending);
          break;  // the files may have changed meanwhile
        }
      }
    } else if (s.in_owner > 0) {
      // A call of the owner's takes no time beside the world's: the clock waits for it.
    } else if (!looked) {
      ++s.in_owner;
      s.room->look();
      --s.in_owner;
      looked = true;
    } else {
      if (s.winding_down && !waiting && s.active == 1) return;
      s.now += std::chrono::milliseconds(1 + s.draw(TempRoom::kLookAgain.count()));
      looked = false;
    }
    if (s.steps > s.last_step * 50) s.fail("(f) askers still unanswered long after their waits");
    if (++s.steps >= s.last_step && !s.winding_down) {
      s.winding_down = true;
      s.note("winding down");
    }
    s.yield();
  }
}

// Runs one schedule; the rule it broke with the steps before it, or nothing.
std::optional<std::string> runSchedule(std::uint64_t seed) {
  Simulation s(seed);
  std::vector<std::function<void(Simulation&)>> roles = {clock, writer, writer, readers};
  if (s.chance(50)) roles.push_back(writer);
  std::vector<std::thread> threads;
  std::vector<int> slots;
  for (std::size_t i = 0; i < roles.size(); ++i) slots.push_back(s.baton.join());
  s.active = static_cast<int>(roles.size());
  for (std::size_t i = 0; i < roles.size(); ++i)
    threads.emplace_back([&s, role = roles[i], self = slots[i]] {
      s.baton.wait_turn(self);
      s.running = self;
      role(s);
      --s.active;
      s.baton.leave(self);
    });
  s.baton.begin();
  for (auto& t : threads) t.join();
  if (!s.broken) {
    // Every share goes: the books must be empty and the disk as it began.
    for (auto& a : s.asks)
      if (a->answers == 0) s.fail("(f) ask " + std::to_string(a->id) + " was never answered");
    for (auto& f : s.files) {
      if (f->share) f->share.reset();
      f->readers.clear();
      if (f->live()) s.free += f->written, f->written = 0;
      f->state = File::State::kGone;
    }
    s.room->look();
    const TempRoom::Books left = s.room->books();
    if (!left.shares.empty() || !left.waiting.empty())
      s.fail("(g) every share has gone, and the books hold " + std::to_string(left.shares.size()) + " shares and " +
             std::to_string(left.waiting.size()) + " askers");
    if (s.free != s.capacity) s.fail("(g) the disk did not come back as it began");
  }
  if (!s.broken) return std::nullopt;
  std::string out = "seed " + std::to_string(seed) + " (disk " + std::to_string(s.capacity) + " bytes): " + *s.broken +
                    "\nreplay it: KIVO_ROOM_SEED=" + std::to_string(seed) + "\nits last steps:\n";
  for (const auto& line : s.trail) out += "  " + line + "\n";
  return out;
}

std::pair<std::uint64_t, std::uint64_t> seedRange() {
  if (const char* one = std::getenv("KIVO_ROOM_SEED")) {
    const std::uint64_t s = std::strtoull(one, nullptr, 10);
    return {s, s};
  }
  if (const char* range = std::getenv("KIVO_ROOM_SEEDS")) {
    std::string r(range);
    const auto dash = r.find('-');
    if (dash != std::string::npos)
      return {std::strtoull(r.substr(0, dash).c_str(), nullptr, 10), std::strtoull(r.substr(dash + 1).c_str(), nullptr, 10)};
  }
  return {1, 200};
}

TEST(RoomSimulation, EverySeededScheduleKeepsTheOwnersRules) {
  const auto [first, last] = seedRange();
  std::uint64_t failed = 0;
  std::string firstFailure;
  std::map<std::string, std::uint64_t> byRule;  // the rule each failing schedule broke first
  for (std::uint64_t seed = first; seed <= last; ++seed)
    if (auto broken = runSchedule(seed)) {
      if (failed++ == 0) firstFailure = *broken;
      const auto rule = broken->find(": (");
      ++byRule[rule == std::string::npos ? "?" : broken->substr(rule + 2, 3)];
    }
  std::cout << "schedules " << first << "-" << last << ": " << (last - first + 1) << " run, " << failed << " failing";
  for (const auto& [rule, n] : byRule) std::cout << "; " << rule << " " << n;
  std::cout << "\n";
  EXPECT_EQ(failed, 0u) << firstFailure;
}

}  // namespace
}  // namespace kivo::server
