#include "server/temp_room.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <thread>

#include "server/errors.h"
#include "server/tools.h"

namespace kivo::server {

namespace {

using Clock = ReaderPace::Clock;

constexpr auto kLookAgain = TempRoom::kLookAgain;
constexpr std::uint64_t kSlackPerFile = TempRoom::kSlackPerFile;
constexpr std::uint64_t kSlack = TempRoom::kSlack;

// The service's world: the temporary folder's file system and the steady clock.
class RealWorld final : public TempRoom::World {
 public:
  std::optional<std::uint64_t> free_bytes() override {
    struct statvfs st {};
    if (::statvfs(TempRoot().c_str(), &st) != 0) return std::nullopt;
    return std::uint64_t{st.f_bavail} * st.f_frsize;
  }
  Clock::time_point now() override { return RoomClock::now(); }
};
using Point = TempRoom::World::Point;

std::uint64_t outstanding(std::uint64_t granted, std::uint64_t written) { return granted > written ? granted - written : 0; }

}  // namespace

namespace {
std::atomic<const RoomClock::Manual*> manualClock{nullptr};
}  // namespace

RoomClock::Clock::time_point RoomClock::now() {
  const Manual* manual = manualClock.load(std::memory_order_acquire);
  return manual ? manual->now() : Clock::now();
}

RoomClock::Manual::Manual() : start_(Clock::now()) { manualClock.store(this, std::memory_order_release); }
RoomClock::Manual::~Manual() { manualClock.store(nullptr, std::memory_order_release); }
void RoomClock::Manual::advance(Clock::duration by) { moved_.fetch_add(by.count(), std::memory_order_relaxed); }
RoomClock::Clock::time_point RoomClock::Manual::now() const {
  return start_ + Clock::duration(moved_.load(std::memory_order_relaxed));
}

ReaderPace::ReaderPace() : since_(RoomClock::now()) {}

void ReaderPace::took(std::uint64_t sent) {
  if (sent < sent_.load(std::memory_order_relaxed)) return;
  sent_.store(sent, std::memory_order_relaxed);
  const Clock::time_point now = RoomClock::now();
  std::lock_guard lock(mu_);
  if (!marks_.empty() && now - marks_.back().first < std::chrono::seconds(1)) {
    marks_.back().second = sent;
    return;
  }
  std::erase_if(marks_, [&](const auto& m) { return now - m.first > kLately; });
  marks_.emplace_back(now, sent);
}

void ReaderPace::headed() {
  std::lock_guard lock(mu_);
  since_ = RoomClock::now();
  headed_.store(true, std::memory_order_relaxed);
}

void ReaderPace::set_total(std::uint64_t total) { total_.store(total, std::memory_order_relaxed); }

// The pace is what it took since the oldest mark of the last kLately (or since it began, for a
// younger reader), over the time since; with no mark that recent it took nothing lately.
std::optional<double> ReaderPace::seconds_left(Clock::time_point now) const {
  const std::uint64_t total = total_.load(std::memory_order_relaxed), sent = this->sent();
  if (total == 0) return std::nullopt;
  if (sent >= total) return 0.0;
  const double left = static_cast<double>(total - sent);
  std::lock_guard lock(mu_);
  Clock::time_point from = since_;
  std::uint64_t from_sent = 0;
  if (now - since_ > kLately) {
    const auto base = std::find_if(marks_.begin(), marks_.end(), [&](const auto& m) { return now - m.first <= kLately; });
    if (base == marks_.end()) return std::nullopt;
    from = base->first;
    from_sent = base->second;
  }
  const double took = static_cast<double>(sent - from_sent);
  const double over = std::max(0.5, std::chrono::duration<double>(now - from).count());
  if (took <= 0) return std::nullopt;
  return left / (took / over);
}

// The books, and the askers waiting. Everything here is plain values and the files' own functions,
// which are only ever called with mu unlocked.
struct TempRoom::Impl {
  struct Entry {
    std::uint64_t made = 0;  // its place among the shares made, for "oldest first" among equals
    std::uint64_t granted = 0;
    std::uint64_t written = 0;
    std::shared_ptr<const RoomShare::Going> going;
    bool given_up = false;
  };
  struct Asker {
    std::uint64_t share = 0;
    std::uint64_t bytes = 0;
    std::chrono::milliseconds wait{0};
    Clock::time_point deadline;
    RoomShare::Granted done;
  };
  // What a decision leaves to be done once the lock is let go.
  struct Acts {
    std::vector<std::shared_ptr<const RoomShare::Going>> give_up;
    std::vector<std::pair<RoomShare::Granted, Result<void>>> answers;
    void run(World& world, std::uint64_t share) {
      // Files are emptied before the askers hear: the room is on the disk by then.
      for (const auto& g : give_up) {
        g->give_up();
        world.between(Point::kCutOne, share);
      }
      if (!give_up.empty()) world.between(Point::kCut, share);
      for (auto& [done, outcome] : answers) done(std::move(outcome));
    }
  };
  enum class Outcome { kGranted, kRefused, kWait };

  explicit Impl(std::unique_ptr<World> w, bool thread) : world(std::move(w)), own_thread(thread) {}
  const std::unique_ptr<World> world;
  const bool own_thread;  // the folder's owner answers waiting askers on a thread of its own
  mutable std::mutex mu;
  std::condition_variable wake;  // the owner's thread: an asker waits, or something changed
  std::map<std::uint64_t, Entry> books;
  std::uint64_t made = 0;
  std::deque<Asker> waiting;
  bool changed = false;
  bool thread_started = false;

  // free_only: granted only from what is free now, nothing given up for it.
  Outcome decide(std::uint64_t id, std::uint64_t bytes, std::chrono::milliseconds wait, bool last_look, Acts& acts,
                 std::optional<Error>& refusal, bool free_only = false);
  void loop();
  void look();
};

// One decision, in three passes: what each file holds and whether it may go, read as plain values
// under the lock; the files asked how long their readers hold them, and the disk what it has free,
// with no lock held; then, under the lock again, the books as they are now, the choice, and the
// grant. What goes first is what nobody would miss; files whose readers will be done within the
// asker's wait are waited for, as a scheduler waits for a job about to finish rather than preempt
// it; only where that cannot make the room in time do files held longer go, the one whose soonest
// reader is furthest from done first, and only as many as the room needs.
TempRoom::Impl::Outcome TempRoom::Impl::decide(std::uint64_t id, std::uint64_t bytes, std::chrono::milliseconds wait,
                                              bool last_look, Acts& acts, std::optional<Error>& refusal,
                                              bool free_only) {
  const auto forever = std::numeric_limits<double>::infinity();
  struct Candidate {
    std::uint64_t id = 0, made = 0;
    std::shared_ptr<const RoomShare::Going> going;
    bool can_go = false, will_go = false;
    double back = 0, harm = 0;  // seconds; infinity: for ever
  };
  std::vector<Candidate> candidates;
  std::map<std::uint64_t, std::uint64_t> owed_before;  // granted and not yet written, by share
  std::shared_ptr<const RoomShare::Going> asker_going;
  {
    std::lock_guard lock(mu);
    for (const auto& [k, e] : books) {
      owed_before[k] = outstanding(e.granted, e.written);
      if (k == id) asker_going = e.going;
      else if (!free_only && e.going && !e.given_up && e.granted > 0) candidates.push_back({k, e.made, e.going});
    }
  }
  world->between(Point::kAsked, id);
  const std::optional<std::uint64_t> disk = world->free_bytes();
  if (!disk) {
    refusal = FolderFailure(kTempFolder, errno, "read the free space of the temporary folder " + TempRoot());
    return Outcome::kRefused;
  }
  const Clock::time_point now = world->now();
  for (Candidate& c : candidates) {
    c.can_go = c.going->can_go();
    if (!c.can_go) {
      c.will_go = c.going->will_go && c.going->will_go();
      continue;
    }
    const RoomShare::Hold hold = c.going->hold(now);
    c.back = hold.back.value_or(forever);
    c.harm = hold.harm.value_or(forever);
  }
  // An asker that may go itself (an older state's list, whose readers can move to the newest) is
  // worth no reader's list: it takes only what nobody misses, and waits for nothing.
  const bool asker_goes =
      !free_only && asker_going && (asker_going->can_go() || (asker_going->will_go && asker_going->will_go()));
  world->between(Point::kWeighed, id);

  std::lock_guard lock(mu);
  auto asking = books.find(id);
  if (asking == books.end()) {
    refusal = server_unavailable("the temporary folder's room was asked for by a file that has gone");
    return Outcome::kRefused;
  }
  // What the disk has for grants: its free space less what was granted and not yet written, taking
  // for each share the larger of what it owed before the disk was read and now (a write between the
  // two shows in neither, a grant between them in the second).
  std::uint64_t owed = kSlack, free = 0;
  for (const auto& [k, e] : books) {
    const auto before = owed_before.find(k);
    owed += std::max(outstanding(e.granted, e.written), before == owed_before.end() ? 0 : before->second);
    if (e.granted > 0) owed += kSlackPerFile;
  }
  free = *disk > owed ? *disk - owed : 0;
  if (free >= bytes) {
    asking->second.granted += bytes;
    return Outcome::kGranted;
  }
  if (free_only) return Outcome::kRefused;
  const std::uint64_t need = bytes - free;
  // The files as the books hold them now: one given up or gone since counts for nothing.
  std::uint64_t going_total = 0, becoming = 0;
  std::vector<std::pair<Candidate*, std::uint64_t>> live;
  for (Candidate& c : candidates) {
    const auto e = books.find(c.id);
    if (e == books.end() || e->second.given_up || e->second.going != c.going) continue;
    const std::uint64_t held = e->second.granted;
    if (c.can_go) going_total += held, live.emplace_back(&c, held);
    else if (c.will_go) becoming += held;
  }
  // Held by what may not go (files being written, the newest list): no wait makes room, and only the
  // administrator can.
  if (free + going_total + becoming < bytes) {
    refusal = disk_full(kTempFolder, "reserve " + std::to_string(bytes) + " bytes in the temporary folder " +
                                         TempRoot() + ": the disk has " + std::to_string(free) +
                                         " bytes free for it, and files that may go hold " + std::to_string(going_total));
    return Outcome::kRefused;
  }
  // Against the asker's whole wait, not what is left of it: a file it chose to wait for is not cut as
  // the wait runs out (it answers 503 then), and a reader about to finish is never cut for an asker
  // that has waited long already.
  const double wait_whole = std::chrono::duration<double>(wait).count();
  std::stable_sort(live.begin(), live.end(), [](const auto& a, const auto& b) {
    const Candidate &x = *a.first, &y = *b.first;
    if ((x.back == 0) != (y.back == 0)) return x.back == 0;
    if (x.harm != y.harm) return x.harm > y.harm;
    return x.made < y.made;
  });
  std::uint64_t finishing = becoming;
  for (const auto& [c, held] : live)
    if (c->back != 0 && c->back <= wait_whole) finishing += held;
  std::uint64_t freed = 0;
  std::vector<std::pair<Candidate*, std::uint64_t>> kept;
  for (const auto& [c, held] : live) {
    const bool missed = c->back != 0;
    const bool cut = freed < need && !(missed && asker_goes) && !(missed && c->back <= wait_whole) &&
                     !(missed && freed + finishing >= need);
    if (!cut) {
      kept.emplace_back(c, held);
      continue;
    }
    books[c->id].given_up = true;
    acts.give_up.push_back(c->going);
    freed += held;
  }
  if (freed >= need) {
    // The room cut for it is its own: the books count it granted now, before the files are emptied,
    // so nobody else takes it meanwhile.
    asking->second.granted += bytes;
    return Outcome::kGranted;
  }
  if (!asker_goes && !last_look) return Outcome::kWait;
  // Refused for now: what still holds the room, and when its readers are expected done.
  std::uint64_t held_total = 0;
  std::string what;
  double back = forever;
  for (const auto& [c, held] : kept) {
    held_total += held;
    if (what.empty()) what = c->going->what;
    if (c->back > 0) back = std::min(back, c->back);
  }
  const int seconds = std::isfinite(back) ? static_cast<int>(std::clamp(std::ceil(back), 1.0, 3600.0)) : 0;
  refusal = room_held(held_total ? what : std::string(), held_total, seconds,
                      "reserve " + std::to_string(bytes) + " bytes in the temporary folder " + TempRoot() + ": " +
                          std::to_string(free) + " bytes free for it");
  return Outcome::kRefused;
}

// The owner's own thread: it looks again at every asker waiting whenever something was given back,
// and a few times a second besides, and answers those whose wait is over.
void TempRoom::Impl::loop() {
  for (;;) {
    {
      std::unique_lock lock(mu);
      // Nobody waiting: nothing to look at until someone asks.
      if (waiting.empty()) wake.wait(lock, [&] { return !waiting.empty(); });
      else wake.wait_for(lock, kLookAgain, [&] { return changed; });
    }
    look();
  }
}

void TempRoom::Impl::look() {
  std::deque<Asker> asking;
  {
    std::lock_guard lock(mu);
    changed = false;
    asking.swap(waiting);
  }
  std::deque<Asker> still;
  for (Asker& a : asking) {
    Acts acts;
    std::optional<Error> refusal;
    const Outcome o = decide(a.share, a.bytes, a.wait, world->now() >= a.deadline, acts, refusal);
    const std::uint64_t share = a.share;
    if (o == Outcome::kWait) still.push_back(std::move(a));
    else acts.answers.emplace_back(std::move(a.done), o == Outcome::kGranted ? Result<void>{} : std::unexpected(*refusal));
    world->between(Point::kDecided, share);
    acts.run(*world, share);
  }
  std::lock_guard lock(mu);
  // Those who asked meanwhile come after those who waited longer.
  for (auto it = still.rbegin(); it != still.rend(); ++it) waiting.push_front(std::move(*it));
}

TempRoom::TempRoom() : impl_(std::make_unique<Impl>(std::make_unique<RealWorld>(), true)) {}
TempRoom::TempRoom(std::unique_ptr<World> world) : impl_(std::make_unique<Impl>(std::move(world), false)) {}
TempRoom::~TempRoom() = default;

void TempRoom::look() { impl_->look(); }

TempRoom::Books TempRoom::books() const {
  Books out;
  std::lock_guard lock(impl_->mu);
  for (const auto& [k, e] : impl_->books)
    out.shares.push_back({k, e.granted, e.written, e.going != nullptr, e.given_up});
  for (const auto& a : impl_->waiting) out.waiting.push_back({a.share, a.bytes});
  return out;
}


TempRoom& TempRoom::Folder() {
  static TempRoom* room = new TempRoom();  // outlives every writer, whatever order statics go in
  return *room;
}

std::shared_ptr<RoomShare> TempRoom::share() {
  auto share = std::shared_ptr<RoomShare>(new RoomShare());
  share->room_ = this;
  std::lock_guard lock(impl_->mu);
  share->id_ = ++impl_->made;
  impl_->books[share->id_].made = share->id_;
  return share;
}

RoomShare::~RoomShare() {
  if (room_ == nullptr) return;
  TempRoom::Impl& room = *room_->impl_;
  std::shared_ptr<const Going> going;  // let go of after the lock
  {
    std::lock_guard lock(room.mu);
    if (auto e = room.books.find(id_); e != room.books.end()) {
      going = std::move(e->second.going);
      room.books.erase(e);
    }
    room.changed = true;
  }
  room.wake.notify_all();
}

void RoomShare::ask(std::uint64_t bytes, std::chrono::milliseconds wait, Granted done) {
  TempRoom::Impl& room = *room_->impl_;
  if (bytes == 0) return done({});
  TempRoom::Impl::Acts acts;
  std::optional<Error> refusal;
  const auto o = room.decide(id_, bytes, wait, wait.count() <= 0, acts, refusal);
  room.world->between(TempRoom::World::Point::kDecided, id_);
  if (o != TempRoom::Impl::Outcome::kWait) {
    acts.answers.emplace_back(std::move(done), o == TempRoom::Impl::Outcome::kGranted ? Result<void>{}
                                                                                        : std::unexpected(*refusal));
    return acts.run(*room.world, id_);
  }
  bool start = false;
  {
    std::lock_guard lock(room.mu);
    room.waiting.push_back({id_, bytes, wait, room.world->now() + wait, std::move(done)});
    start = room.own_thread && !std::exchange(room.thread_started, true);
  }
  if (start) std::thread([&room] { room.loop(); }).detach();
  room.wake.notify_all();
  acts.run(*room.world, id_);
}

Result<void> RoomShare::take(std::uint64_t bytes) {
  Result<void> out;
  ask(bytes, std::chrono::milliseconds(0), [&](Result<void> r) { out = std::move(r); });
  return out;
}

bool RoomShare::take_free(std::uint64_t bytes) {
  TempRoom::Impl::Acts acts;
  std::optional<Error> refusal;
  return bytes == 0 || room_->impl_->decide(id_, bytes, std::chrono::milliseconds(0), true, acts, refusal, true) ==
                           TempRoom::Impl::Outcome::kGranted;
}

void RoomShare::wrote(std::uint64_t bytes) {
  TempRoom::Impl& room = *room_->impl_;
  std::lock_guard lock(room.mu);
  if (auto e = room.books.find(id_); e != room.books.end())
    e->second.written = std::min(e->second.granted, e->second.written + bytes);
}

void RoomShare::give_back(std::uint64_t bytes) {
  TempRoom::Impl& room = *room_->impl_;
  {
    std::lock_guard lock(room.mu);
    if (auto e = room.books.find(id_); e != room.books.end()) {
      e->second.granted -= std::min(bytes, e->second.granted);
      e->second.written = std::min(e->second.written, e->second.granted);
    }
    room.changed = true;
  }
  room.wake.notify_all();
}

void RoomShare::give_back_all() { give_back(std::numeric_limits<std::uint64_t>::max()); }

std::uint64_t RoomShare::bytes() const {
  TempRoom::Impl& room = *room_->impl_;
  std::lock_guard lock(room.mu);
  const auto e = room.books.find(id_);
  return e == room.books.end() ? 0 : e->second.granted;
}

void RoomShare::may_go(Going going) {
  auto g = std::make_shared<const Going>(std::move(going));
  TempRoom::Impl& room = *room_->impl_;
  std::shared_ptr<const Going> old;
  {
    std::lock_guard lock(room.mu);
    if (auto e = room.books.find(id_); e != room.books.end()) old = std::exchange(e->second.going, std::move(g));
  }
}

}  // namespace kivo::server
