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

// The books, and the askers in line. Everything here is plain values and the files' own functions,
// which are only ever called with mu unlocked.
//
// With D the disk's free room, read under mu, a decision counts:
//   owed    what every share was granted and has not written (a write is told after it lands, so
//           between the two the books count it twice: less room, never more);
//   held    room cut for an asker in line, its own; counted once its file may have been emptied,
//           as until then the disk does not have it either;
//   pool    D - owed - slack - held: the room nobody is owed;
//   coming  a file cut keeps its grant in the books until its share gives it back: room on its way
//           to the asker it was cut for, never counted as gone.
// An asker hears of a grant only once its room is on the disk. Askers are served in line: each that
// waits is owed what it has still to get, so one behind it is granted only room beyond that, and
// only the first asker not yet provided for may have files cut for it. Where the cuts alone make an
// asker's room it is granted in the books at once (nobody else takes it) and told once the files
// are emptied; where it also waits for readers about to finish, the room cut for it is held.
struct TempRoom::Impl {
  struct Entry {
    std::uint64_t made = 0;  // its place among the shares made, for "oldest first" among equals
    std::uint64_t granted = 0;
    std::uint64_t written = 0;
    std::shared_ptr<const RoomShare::Going> going;
    bool given_up = false;      // cut: its grant is on its way back until its share gives it back
    bool emptying = false;      // handed to its file to be emptied: its room may be on the disk already
    bool leaving = false;       // its file leaves the disk by itself: nothing to cut
    std::uint64_t cut_for = 0;  // the asker it was cut for
  };
  struct Asker {
    std::uint64_t id = 0;  // its place in line
    std::uint64_t share = 0;
    std::uint64_t bytes = 0;
    std::chrono::milliseconds wait{0};
    Clock::time_point deadline;
    RoomShare::Granted done;
    std::uint64_t held = 0;  // room cut for it
    bool here = false;       // its own call is still deciding it: the owner's thread leaves it be
    bool owed = false;       // room its share already promised its readers: it waits, however long the room takes
  };
  // What a decision leaves to be done once the lock is let go.
  struct Acts {
    std::vector<std::pair<RoomShare::Granted, Result<void>>> refusals, grants;
    struct Cut {
      std::uint64_t id;
      std::shared_ptr<const RoomShare::Going> going;
      std::string chosen;  // why this file, for its log line
      std::uint64_t for_share = 0;  // whose ask it goes for
    };
    std::vector<Cut> give_up;
  };
  // One file as a decision sees it, asked with no lock held.
  struct Seen {
    std::shared_ptr<const RoomShare::Going> going;
    bool can_go = false, will_go = false;
    double back = 0, harm = 0;  // seconds; infinity: for ever
  };
  enum class Mode { kLook, kAsk, kFreeOnly, kOwed };

  explicit Impl(std::unique_ptr<World> w, bool thread) : world(std::move(w)), own_thread(thread) {}
  const std::unique_ptr<World> world;
  const bool own_thread;  // the folder's owner answers waiting askers on a thread of its own
  mutable std::mutex mu;
  std::condition_variable wake;  // the owner's thread: an asker waits, or something changed
  std::map<std::uint64_t, Entry> books;
  std::deque<Asker> line;
  std::uint64_t made = 0, asked = 0;
  bool changed = false;
  bool thread_started = false;

  // Decides the askers in line: in a look every one but those their own calls decide, else only
  // `target`. Returns whether files were cut (their room comes once acts run).
  bool decide(Mode mode, std::uint64_t target, Acts& acts);
  void act(Acts& acts);
  void loop();
  void look();
  std::optional<bool> ask(std::uint64_t share, std::uint64_t bytes, std::chrono::milliseconds wait,
                          RoomShare::Granted done, Mode mode);
};

namespace {
// Why a file was chosen to go, as the decision saw it: for the log line of the readers it cuts.
std::string chosen(const auto& seen, double wait, std::uint64_t asked) {
  const auto secs = [](double s) { return std::to_string(static_cast<long long>(std::ceil(s))) + " s"; };
  std::string why = "the folder had no room for an ask of " + std::to_string(asked) + " bytes, and ";
  if (seen.back == 0) return why + "nobody was still reading this file";
  if (!std::isfinite(seen.harm)) return why + "no reader of this file had taken a byte lately";
  if (!std::isfinite(seen.back))
    return why + "a reader of this file had taken nothing lately (the soonest would have been done in " +
           secs(seen.harm) + ")";
  return why + "its readers would have held this file " + secs(seen.back) + " more at their pace, past the " +
         secs(wait) + " the asker could wait";
}
}  // namespace

bool TempRoom::Impl::decide(Mode mode, std::uint64_t target, Acts& acts) {
  const auto forever = std::numeric_limits<double>::infinity();
  // Pass one, under the lock: which files a decision may need to ask about.
  std::map<std::uint64_t, Seen> seen;
  {
    std::lock_guard lock(mu);
    if (mode != Mode::kFreeOnly)
      for (const auto& [k, e] : books)
        if (e.going && !e.given_up && !e.leaving) seen[k].going = e.going;
  }
  world->between(Point::kAsked, target);
  // Pass two, with no lock: the files say whether they may go and how long their readers hold them.
  const Clock::time_point now = world->now();
  for (auto& [k, s] : seen) {
    s.can_go = s.going->can_go();
    if (!s.can_go) {
      s.will_go = s.going->will_go && s.going->will_go();
      continue;
    }
    const RoomShare::Hold hold = s.going->hold(now);
    s.back = hold.back.value_or(forever);
    s.harm = hold.harm.value_or(forever);
  }
  world->between(Point::kWeighed, target);

  // Pass three, under the lock: the books as they are now, the disk's free room read with them.
  std::lock_guard lock(mu);
  const std::optional<std::uint64_t> disk = world->free_bytes();
  const int disk_errno = errno;
  auto said = [&](const std::shared_ptr<const RoomShare::Going>& g, std::uint64_t k) -> const Seen* {
    const auto s = seen.find(k);
    return s != seen.end() && s->second.going == g ? &s->second : nullptr;
  };
  // Room cut for an asker whose files are not yet handed over to be emptied.
  auto pending = [&](const Asker& x) {
    std::uint64_t p = 0;
    for (const auto& [k, e] : books)
      if (e.given_up && !e.emptying && e.cut_for == x.id) p += e.granted;
    return p;
  };
  std::int64_t owed = 0, held = 0, files = 0;
  for (const auto& [k, e] : books) {
    owed += static_cast<std::int64_t>(e.granted > e.written ? e.granted - e.written : 0);
    if (e.granted > 0) ++files;
  }
  // Room cut for an asker is kept from the others once its file may have been emptied; until then
  // the disk does not have it either.
  for (const Asker& a : line) held += static_cast<std::int64_t>(a.held) - std::min(a.held, pending(a));
  const std::int64_t slack = static_cast<std::int64_t>(kSlack + kSlackPerFile * static_cast<std::uint64_t>(files));
  std::int64_t pool = static_cast<std::int64_t>(disk.value_or(0)) - owed - slack - held;

  bool cut_any = false, blocked = false;
  for (auto it = line.begin(); it != line.end();) {
    Asker& a = *it;
    const bool deciding = mode == Mode::kLook ? !a.here : a.id == target;
    const auto entry = books.find(a.share);
    auto refuse = [&](Error why) {
      acts.refusals.emplace_back(std::move(a.done), std::unexpected(std::move(why)));
      pool += static_cast<std::int64_t>(a.held) - static_cast<std::int64_t>(std::min(a.held, pending(a)));
      it = line.erase(it);
    };
    if (deciding && entry == books.end()) {
      world->reached("refused: its file had gone");
      refuse(server_unavailable("the temporary folder's room was asked for by a file that has gone"));
      continue;
    }
    if (deciding && !disk) {
      world->reached("refused: the disk's free room could not be read");
      refuse(FolderFailure(kTempFolder, disk_errno, "read the free space of the temporary folder " + TempRoot()));
      continue;
    }
    const std::int64_t bytes = static_cast<std::int64_t>(a.bytes);
    // On the disk for it now.
    const std::int64_t room = pool + static_cast<std::int64_t>(a.held) - static_cast<std::int64_t>(std::min(a.held, pending(a)));
    if (deciding && room >= bytes) {
      world->reached(mode == Mode::kFreeOnly ? "granted: free room, taken ahead"
                     : a.owed                ? "granted: free room, owed to its readers"
                                             : "granted: free room");
      entry->second.granted += a.bytes;
      pool = room - bytes;
      acts.grants.emplace_back(std::move(a.done), Result<void>{});
      it = line.erase(it);
      continue;
    }
    // What is on its way to it: the grants of files cut for it that their shares have not given back.
    std::int64_t coming = 0;
    for (const auto& [k, e] : books)
      if (e.given_up && e.cut_for == a.id) coming += static_cast<std::int64_t>(e.granted);
    bool provided = room + coming >= bytes;
    const bool last_look = now >= a.deadline;
    if (deciding && !provided && mode == Mode::kFreeOnly) {
      world->reached("refused: no free room for a step ahead");
      refuse(server_unavailable("no free room in the temporary folder now"));
      continue;
    }
    if (deciding && !provided) {
      // What the folder could hold for it with every file gone that will go (those that may go, those
      // on their way back, and those whose writers are still at work), and what may go meanwhile.
      std::int64_t could = static_cast<std::int64_t>(*disk) - static_cast<std::int64_t>(kSlack);
      std::int64_t staying = 1;
      std::uint64_t going_total = 0, held_total = 0;
      std::string what;
      double back = forever;
      for (const auto& [k, e] : books) {
        const std::int64_t unwritten = static_cast<std::int64_t>(e.granted > e.written ? e.granted - e.written : 0);
        const Seen* s = e.going && !e.given_up ? said(e.going, k) : nullptr;
        if (k == a.share || (s != nullptr && !s->can_go && !s->will_go)) {
          could -= unwritten;
          if (k != a.share && e.granted > 0) ++staying;
          continue;
        }
        could += static_cast<std::int64_t>(e.written);
        if (s != nullptr && s->can_go && e.granted > 0) {
          going_total += e.granted;
          // A refusal names what clients still hold, not what nobody reads.
          if (s->back == 0) continue;
          held_total += e.granted;
          if (what.empty()) what = e.going->what;
          back = std::min(back, s->back);
        }
      }
      could -= static_cast<std::int64_t>(kSlackPerFile) * staying;
      const std::string asked = "reserve " + std::to_string(a.bytes) + " bytes in the temporary folder " + TempRoot();
      if (could < bytes) {
        world->reached("refused 507: the folder could never hold it");
        refuse(disk_full(kTempFolder, asked + ": the disk has " + std::to_string(std::max<std::int64_t>(room, 0)) +
                                          " bytes free for it, and files that may go hold " +
                                          std::to_string(going_total)));
        continue;
      }
      // An asker that may go itself (an older state's list, whose readers can move to the newest) is
      // worth no reader's list: it takes only what nobody misses, and waits for nothing.
      // One that had files cut for it before it came to be such keeps to what they were cut for.
      const Seen* own = entry->second.going ? said(entry->second.going, a.share) : nullptr;
      // One owed to its readers is no such asker: its head went, and it is theirs whatever state it is of.
      const bool asker_goes = !a.owed && own != nullptr && (own->can_go || own->will_go) && a.held == 0;
      const bool can_wait = !last_look && !asker_goes;
      // Whether its room can come within its wait: false where nothing it may cut and no reader done
      // in time would make it, as what would free it is a writer at work (which gives its room back
      // at no time the owner knows) or a reader not done in time. Such an asker is answered now and
      // holds no place: the head of the line holds back from those behind it only what can come to it.
      bool in_time = true;
      if (!blocked) {
        const double wait_whole = std::chrono::duration<double>(a.wait).count();
        const double wait_left = std::chrono::duration<double>(a.deadline - now).count();
        struct Live {
          std::uint64_t id, made, held;
          const Seen* s;
        };
        std::vector<Live> live;
        for (const auto& [k, e] : books)
          if (const Seen* s = k == a.share || e.given_up || e.leaving || e.granted == 0 ? nullptr : said(e.going, k);
              s && s->can_go)
            live.push_back({k, e.made, e.granted, s});
        // What nobody misses goes first; files whose readers will be done within the asker's whole
        // wait are waited for, as a scheduler waits for a job about to finish rather than preempt it;
        // only where that cannot make the room in time do files held longer go, the one whose
        // soonest reader is furthest from done first, and only as many as the room needs.
        std::stable_sort(live.begin(), live.end(), [](const Live& x, const Live& y) {
          if ((x.s->back == 0) != (y.s->back == 0)) return x.s->back == 0;
          if (x.s->harm != y.s->harm) return x.s->harm > y.s->harm;
          return x.made < y.made;
        });
        const std::int64_t need = bytes - room - coming;
        // Counted on only where its room comes back within what is left of the wait: a file is cut
        // only where the room it makes serves the asker in time.
        std::int64_t finishing = 0;
        if (can_wait)
          for (const Live& l : live)
            if (l.s->back != 0 && l.s->back <= wait_left) finishing += static_cast<std::int64_t>(l.held);
        std::int64_t freed = 0;
        std::vector<const Live*> cuts;
        for (const Live& l : live) {
          if (freed >= need) break;
          const bool missed = l.s->back != 0;
          if (missed && (asker_goes || l.s->back <= wait_whole || freed + finishing >= need)) continue;
          cuts.push_back(&l);
          freed += static_cast<std::int64_t>(l.held);
        }
        if (!cuts.empty() && freed + finishing >= need) {
          for (const Live* l : cuts) {
            Entry& e = books[l->id];
            e.given_up = true;
            e.cut_for = a.id;
            acts.give_up.push_back({l->id, l->s->going, chosen(*l->s, wait_whole, a.bytes), a.share});
            a.held = std::min(a.bytes, a.held + l->held);
          }
          cut_any = true;
          world->reached(freed >= need ? "files cut: granted at once" : "files cut: the rest awaited from readers");
          if (freed >= need) {
            // The cuts alone make its room: granted now, in the books before anybody else looks, and
            // told once its files are emptied, so that it never writes before the room is there.
            entry->second.granted += a.bytes;
            pool = room - bytes;
            acts.grants.emplace_back(std::move(a.done), Result<void>{});
            it = line.erase(it);
            continue;
          }
        }
        // An older state's list still being written will go once whole: the asker waits for it
        // rather than cut a reader for the room, as it is room on its way back.
        std::int64_t later = 0;
        for (const auto& [k, e] : books)
          if (const Seen* s = k == a.share || e.given_up || e.leaving || e.granted == 0 ? nullptr : said(e.going, k);
              s && !s->can_go && s->will_go)
            later += static_cast<std::int64_t>(e.granted);
        // Room owed to readers already promised it is waited for whatever frees it: a writer at work
        // or a slow reader may yet give it back within the wait, and refusing it now cuts a reply
        // already answered.
        if (can_wait && freed + finishing + later < need && !a.owed) in_time = false;
        if (can_wait && freed + finishing + later < need && a.owed) world->reached("waits: owed, for room not yet in sight");
      }
      if (!provided && (!can_wait || !in_time)) {
        // Refused for now: what still holds the room, and when its readers are expected done.
        world->reached(asker_goes                ? "refused 503: it may go itself"
                       : a.wait.count() == 0     ? "refused 503: it cannot wait"
                       : can_wait                ? "refused 503: its room cannot come within its wait"
                                                 : "refused 503: its wait is over");
        const int seconds = std::isfinite(back) ? static_cast<int>(std::clamp(std::ceil(back), 1.0, 3600.0)) : 0;
        refuse(room_held(held_total ? what : std::string(), held_total, seconds,
                         asked + ": " + std::to_string(std::max<std::int64_t>(room, 0)) + " bytes free for it"));
        continue;
      }
    } else if (deciding && room < bytes && now >= a.deadline + kLookAgain) {
      // Room was cut for it, and did not come back within its wait and a look.
      world->reached("refused 503: the room cut for it did not come back");
      refuse(server_unavailable("the room freed in the temporary folder did not come back in time"));
      continue;
    }
    // It waits: what it has still to get is owed to it, not to those behind it, from the moment it
    // joined the line. One that cannot wait is answered within its own call and owes nobody a wait:
    // only what was cut for it is its own.
    if (a.wait.count() > 0 || deciding) {
      if (deciding) world->reached(provided ? "waits: provided for" : blocked ? "waits: behind another" : "waits: for readers");
      pool -= bytes - static_cast<std::int64_t>(a.held);
      if (!provided) blocked = true;
    }
    ++it;
  }
  return cut_any;
}

// A refusal needs nothing of the disk; a grant is answered once the files cut for it are emptied.
void TempRoom::Impl::act(Acts& acts) {
  for (auto& [done, outcome] : acts.refusals) done(std::move(outcome));
  std::uint64_t deciding = 0;
  for (const auto& [id, going, chosen, for_share] : acts.give_up) {
    if (for_share != deciding) world->between(Point::kDecided, deciding = for_share);
    {
      std::lock_guard lock(mu);
      if (auto e = books.find(id); e != books.end() && e->second.going == going) e->second.emptying = true;
    }
    going->give_up(chosen);
    world->between(Point::kCutOne, for_share);
  }
  for (auto& [done, outcome] : acts.grants) done(std::move(outcome));
}

// The owner's own thread: it looks again at every asker waiting whenever something was given back,
// and a few times a second besides, and answers those whose wait is over.
void TempRoom::Impl::loop() {
  for (;;) {
    {
      std::unique_lock lock(mu);
      // Nobody waiting: nothing to look at until someone asks.
      if (line.empty()) wake.wait(lock, [&] { return !line.empty(); });
      else wake.wait_for(lock, kLookAgain, [&] { return changed; });
    }
    look();
  }
}

// Once over the line; again at once where files were cut, as those askers are answered once their
// room is on the disk, not a look later.
void TempRoom::Impl::look() {
  for (bool again = true; again;) {
    {
      std::lock_guard lock(mu);
      changed = false;
      if (line.empty()) return;
    }
    Acts acts;
    again = decide(Mode::kLook, 0, acts);
    act(acts);
  }
}

// A new asker joins the line and is decided at once; where files are cut for it, it is decided again
// once they are emptied, and left to the owner's thread only where it must wait.
std::optional<bool> TempRoom::Impl::ask(std::uint64_t share, std::uint64_t bytes, std::chrono::milliseconds wait,
                                        RoomShare::Granted done, Mode mode) {
  std::optional<bool> outcome;  // set where done ran here
  auto answer = [&](Result<void> r) {
    outcome = r.has_value();
    done(std::move(r));
  };
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mu);
    id = ++asked;
    Asker joining{id, share, bytes, wait, world->now() + wait, answer, 0, true, mode == Mode::kOwed};
    if (mode == Mode::kOwed) {
      // Behind those with files already cut for them (that room is theirs) and those owed before it,
      // ahead of every asker not yet provided for: what it was promised comes before what was not.
      auto cut_for = [&](const Asker& x) {
        if (x.held > 0) return true;
        for (const auto& [k, e] : books)
          if (e.given_up && e.cut_for == x.id) return true;
        return false;
      };
      const auto at = std::find_if(line.begin(), line.end(), [&](const Asker& x) { return !x.owed && !cut_for(x); });
      line.insert(at, std::move(joining));
    } else {
      line.push_back(std::move(joining));
    }
  }
  for (;;) {
    Acts acts;
    const bool cut = decide(mode, id, acts);
    act(acts);
    if (outcome || !cut) break;
  }
  if (outcome) return outcome;
  bool start = false;
  if (wait.count() <= 0) {
    // One that cannot wait is answered now: the room cut for it did not come back at once.
    std::optional<Asker> gone;
    {
      std::lock_guard lock(mu);
      const auto a = std::find_if(line.begin(), line.end(), [&](const Asker& x) { return x.id == id; });
      if (a != line.end()) gone = std::move(*a), line.erase(a), changed = true;
    }
    wake.notify_all();
    if (gone) world->reached("refused 503: the room cut for it did not come back at once");
    if (gone) answer(std::unexpected(room_held({}, 0, 0, "the room freed in the temporary folder " + TempRoot() +
                                                             " did not come back at once")));
    return outcome;
  }
  {
    std::lock_guard lock(mu);
    const auto a = std::find_if(line.begin(), line.end(), [&](const Asker& x) { return x.id == id; });
    if (a == line.end()) return outcome;  // answered meanwhile
    a->here = false;
    a->done = std::move(done);
    start = own_thread && !std::exchange(thread_started, true);
    changed = true;
  }
  if (start) std::thread([this] { loop(); }).detach();
  wake.notify_all();
  return std::nullopt;
}

TempRoom::TempRoom() : impl_(std::make_unique<Impl>(std::make_unique<RealWorld>(), true)) {}
TempRoom::TempRoom(std::unique_ptr<World> world) : impl_(std::make_unique<Impl>(std::move(world), false)) {}
TempRoom::~TempRoom() = default;

void TempRoom::look() { impl_->look(); }

TempRoom::Books TempRoom::books() const {
  Books out;
  std::lock_guard lock(impl_->mu);
  for (const auto& [k, e] : impl_->books) {
    out.shares.push_back({k, e.granted, e.written, 0});
    for (const auto& a : impl_->line)
      if (e.given_up && a.id == e.cut_for) out.shares.back().cut_for = a.share;
  }
  for (const auto& a : impl_->line) out.waiting.push_back({a.share, a.bytes});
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
  if (bytes == 0) return done({});
  room_->impl_->ask(id_, bytes, wait, std::move(done), TempRoom::Impl::Mode::kAsk);
}

void RoomShare::ask_owed(std::uint64_t bytes, std::chrono::milliseconds wait, Granted done) {
  if (bytes == 0) return done({});
  room_->impl_->ask(id_, bytes, wait, std::move(done), TempRoom::Impl::Mode::kOwed);
}

Result<void> RoomShare::take(std::uint64_t bytes) {
  Result<void> out;
  ask(bytes, std::chrono::milliseconds(0), [&](Result<void> r) { out = std::move(r); });
  return out;
}

bool RoomShare::take_free(std::uint64_t bytes) {
  if (bytes == 0) return true;
  return room_->impl_->ask(id_, bytes, std::chrono::milliseconds(0), [](Result<void>) {},
                           TempRoom::Impl::Mode::kFreeOnly) == true;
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

void RoomShare::leaving() {
  TempRoom::Impl& room = *room_->impl_;
  std::lock_guard lock(room.mu);
  if (auto e = room.books.find(id_); e != room.books.end()) e->second.leaving = true;
}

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
