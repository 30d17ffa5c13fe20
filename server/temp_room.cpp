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
// The shortest time a pace is measured over: below the clock's grain it would be no pace at all.
constexpr double kShortest = 0.001;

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
// younger reader), over the time since; with no mark that recent it took nothing lately. A reader
// just begun is measured over the time it really took: a floor of half a second would tell a reader
// that took its first 64 KiB in a few milliseconds that it reads 128 KiB a second.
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
  const double over = std::max(kShortest, std::chrono::duration<double>(now - from).count());
  if (took <= 0) return std::nullopt;
  return left / (took / over);
}

// The books, and the askers in line. Everything here is plain values and the files' own functions,
// which are only ever called with mu unlocked.
//
// A decision runs in passes, each a function with named inputs and outputs:
//   filesToWeigh  (under mu)  which files may go for another's room;
//   weigh         (no lock)   what each says of itself: may it go now, will it once whole, how long
//                             its readers hold it;
//   decide        (under mu)  the books as they are now: the line walked in order, each asker
//                             judged and the verdict carried out;
//   readLedger                the disk's free room against the books, once for the decision;
//   standingOf                what is there for an asker now and what is on its way to it;
//   judge                     one asker's verdict (granted, refused, waits; files cut for it),
//                             changing nothing, from:
//     couldEverHold           whether the folder could hold it at all (507 when not);
//     prospectsOf             where the rest may come from within what is left of its wait;
//     planCuts                which files to cut for it, where any cut serves it;
//     describeHeld            what a 503 names as holding the room, and when it is expected back.
//
// The quantities, each with one meaning:
//   unwritten    granted and not yet written, over every share (a write is told after it lands, so
//                between the two the books count it twice: less room, never more);
//   cut_room     of an asker: the grants of files cut for it (up to what it asked), its own;
//   cut_on_disk  the part of the askers' cut_room whose files were handed over to be emptied, so may
//                be on the disk already; until then the disk does not have it either;
//   unclaimed    the disk's free room less unwritten, the slack and cut_on_disk, less what each
//                asker passed in the line withholds: room nobody is owed;
//   withheld     of a waiting asker: what it has still to get, kept from those behind it;
//   room_now     of an asker: unclaimed, plus its own cut room on the disk;
//   coming       of an asker: the grants of files cut for it that their shares have not given back;
//   need         of an asker: what neither room_now nor coming covers;
//   wait_left    of an asker: its deadline less now (0 once it cannot wait);
//   finishing    of an asker: the grants of files whose readers are done within its wait_left;
//   lists_to_go  the grants of older states' lists still being written (they go once whole);
//   ending       the grants of writers at work and of files leaving the disk by themselves;
//   in sight     of an asker: its need is covered by the cuts it may make with finishing,
//                lists_to_go and ending (behind another that may cut first: its bytes by room_now,
//                coming, every file that may go, lists_to_go and ending).
// An asker hears of a grant only once its room is on the disk. Where the cuts alone make an asker's
// room it is granted in the books at once (nobody else takes it) and told once the files are
// emptied; where it also waits for readers about to finish, the room cut for it is its cut_room.
struct TempRoom::Impl {
  struct Entry {
    std::uint64_t made = 0;  // its place among the shares made, for "oldest first" among equals
    std::uint64_t granted = 0;
    std::uint64_t written = 0;
    std::shared_ptr<const RoomShare::Going> going;
    bool given_up = false;          // cut: its grant is on its way back until its share gives it back
    bool emptying = false;          // handed to its file to be emptied: its room may be on the disk already
    bool leaving = false;           // its file leaves the disk by itself: nothing to cut
    std::uint64_t cut_for_ask = 0;  // the asker (its place in line) it was cut for
  };
  struct Asker {
    std::uint64_t id = 0;  // its place in line
    std::uint64_t share = 0;
    std::uint64_t bytes = 0;
    std::chrono::milliseconds wait{0};
    Clock::time_point deadline;
    RoomShare::Granted done;
    std::uint64_t cut_room = 0;  // the grants of files cut for it, up to its bytes
    bool here = false;           // its own call is still deciding it: the owner's thread leaves it be
    bool owed = false;           // room its share already promised its readers
  };
  // What a decision leaves to be done once the lock is let go.
  struct Acts {
    std::vector<std::pair<RoomShare::Granted, Result<void>>> refusals, grants;
    struct Cut {
      std::uint64_t id;
      std::shared_ptr<const RoomShare::Going> going;
      std::string chosen;           // why this file, for its log line
      std::uint64_t for_share = 0;  // whose ask it goes for
    };
    std::vector<Cut> give_up;
  };
  enum class Mode { kLook, kAsk, kFreeOnly, kOwed };

  // A file that may go, as its own functions said with no lock held.
  struct Weighed {
    std::shared_ptr<const RoomShare::Going> going;
    bool can_go = false, will_go = false;
    double back = 0, harm = 0;  // seconds (RoomShare::Hold); infinity: for ever
  };
  using WeighedFiles = std::map<std::uint64_t, Weighed>;

  // The disk against the books, read once for a decision.
  struct Ledger {
    std::optional<std::uint64_t> disk_free;
    int disk_errno = 0;
    std::int64_t unwritten = 0;
    std::int64_t slack = 0;
    std::int64_t cut_on_disk = 0;
  };
  // What the walk down the line carries from one asker to the next.
  struct LineWalk {
    std::int64_t unclaimed = 0;
    bool cutting_taken = false;  // an asker ahead, not provided for, is the one that may cut
  };
  // One asker against the books.
  struct Standing {
    std::int64_t bytes = 0, room_now = 0, coming = 0;
    bool has_room() const { return room_now >= bytes; }
    bool provided() const { return room_now + coming >= bytes; }
    std::int64_t need() const { return bytes - room_now - coming; }
  };
  // A file the asker may cut.
  struct Candidate {
    std::uint64_t share = 0, made = 0;
    std::int64_t grant = 0;
    const Weighed* file = nullptr;
  };
  // Where the rest of an asker's room may come from within what is left of its wait.
  struct Prospects {
    std::vector<Candidate> cuttable;  // in the order they would go
    std::int64_t finishing = 0;       // grants of files whose readers are done within its wait left
    std::int64_t lists_to_go = 0;     // grants of older lists still being written, gone once whole
    std::int64_t ending = 0;          // grants of writers at work and of files leaving by themselves
  };
  struct CutPlan {
    std::vector<Candidate> cuts;
    std::int64_t freed = 0;
    bool serves = false;      // the cuts, with the readers finishing, make its room
    bool grants_now = false;  // the cuts alone make it
  };
  // What one asker's judgement comes to, carried out by decide().
  enum class Outcome { kGrant, kRefuse, kWait };
  struct Verdict {
    Outcome outcome = Outcome::kWait;
    const char* branch = nullptr;  // which way it went, named for the world
    std::optional<Error> refusal;
    std::vector<Candidate> cuts;  // files to cut for it
    double wait_left = 0;         // what was left of its wait when they were chosen
  };
  static Verdict granted(const char* branch) { return {Outcome::kGrant, branch, std::nullopt, {}, 0}; }
  static Verdict refused(const char* branch, Error why) { return {Outcome::kRefuse, branch, std::move(why), {}, 0}; }
  static Verdict waits(const char* branch) { return {Outcome::kWait, branch, std::nullopt, {}, 0}; }
  // What a 503 says holds the room: the kinds of every file readers hold, their room, and when
  // enough of it for this ask is expected back (0: not known).
  struct HeldByReaders {
    std::string kinds;
    std::uint64_t bytes = 0;
    int seconds = 0;
  };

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
  // Owed asks hold the line for those behind them only until then: one owed ask's wait from the
  // moment one joined a line that held none, however many follow it.
  Clock::time_point owed_hold_ends;

  // Decides the askers in line: in a look every one but those their own calls decide, else only
  // `target`. Returns whether files were cut (their room comes once acts run).
  bool decide(Mode mode, std::uint64_t target, Acts& acts);
  WeighedFiles filesToWeigh(Mode mode) const;
  static void weigh(WeighedFiles& files, Clock::time_point now);
  Ledger readLedger() const;
  std::int64_t comingTo(const Asker& a) const;
  std::int64_t cutOnDiskOf(const Asker& a) const;
  Standing standingOf(const Asker& a, const LineWalk& walk) const;
  Prospects prospectsOf(const Asker& a, const WeighedFiles& files, double wait_left) const;
  static CutPlan planCuts(std::int64_t need, const Prospects& p, double wait_left, bool asker_goes);
  std::int64_t couldEverHold(const Asker& a, const WeighedFiles& files, std::uint64_t disk_free) const;
  HeldByReaders describeHeld(const Asker& a, const WeighedFiles& files, std::int64_t need) const;
  Verdict judge(const Asker& a, Mode mode, const Standing& st, const WeighedFiles& files, const Ledger& ledger,
                const LineWalk& walk, Clock::time_point now) const;
  bool withholds(const Asker& a, Clock::time_point now) const { return !a.owed || now < owed_hold_ends; }

  void act(Acts& acts);
  void loop();
  void look();
  std::optional<bool> ask(std::uint64_t share, std::uint64_t bytes, std::chrono::milliseconds wait,
                          RoomShare::Granted done, Mode mode);
};

namespace {
std::string secondsText(double s) { return std::to_string(static_cast<long long>(std::ceil(s))) + " s"; }

// Why a file was chosen to go, as the decision saw it: for the log line of the readers it cuts.
// back and harm as RoomShare::Hold says them, in seconds (infinity: for ever).
std::string chosen(double back, double harm, double wait_left, std::uint64_t asked) {
  std::string why = "the folder had no room for an ask of " + std::to_string(asked) + " bytes, and ";
  if (back == 0) return why + "nobody was still reading this file";
  if (!std::isfinite(harm)) return why + "no reader of this file had taken a byte lately";
  if (!std::isfinite(back))
    return why + "a reader of this file had taken nothing lately (the soonest would have been done in " +
           secondsText(harm) + ")";
  return why + "its readers would have held this file " + secondsText(back) + " more at their pace, past the " +
         secondsText(wait_left) + " the asker could still wait";
}

// "a", "a and b", "a, b and c".
std::string joined(const std::vector<std::string>& kinds) {
  std::string out;
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out += i + 1 == kinds.size() ? " and " : ", ";
    out += kinds[i];
  }
  return out;
}
}  // namespace

// Pass one: every file that may be asked whether it may go.
TempRoom::Impl::WeighedFiles TempRoom::Impl::filesToWeigh(Mode mode) const {
  WeighedFiles files;
  std::lock_guard lock(mu);
  if (mode == Mode::kFreeOnly) return files;  // a step ahead gives nothing up
  for (const auto& [k, e] : books)
    if (e.going && !e.given_up && !e.leaving) files[k].going = e.going;
  return files;
}

// Pass two, with no lock: each file's own word on itself.
void TempRoom::Impl::weigh(WeighedFiles& files, Clock::time_point now) {
  const auto forever = std::numeric_limits<double>::infinity();
  for (auto& [k, f] : files) {
    f.can_go = f.going->can_go();
    if (!f.can_go) {
      f.will_go = f.going->will_go && f.going->will_go();
      continue;
    }
    const RoomShare::Hold hold = f.going->hold(now);
    f.back = hold.back.value_or(forever);
    f.harm = hold.harm.value_or(forever);
  }
}

std::int64_t TempRoom::Impl::comingTo(const Asker& a) const {
  std::int64_t coming = 0;
  for (const auto& [k, e] : books)
    if (e.given_up && e.cut_for_ask == a.id) coming += static_cast<std::int64_t>(e.granted);
  return coming;
}

// Room cut for an asker counts as on the disk once its file was handed over to be emptied.
std::int64_t TempRoom::Impl::cutOnDiskOf(const Asker& a) const {
  std::uint64_t not_handed = 0;
  for (const auto& [k, e] : books)
    if (e.given_up && !e.emptying && e.cut_for_ask == a.id) not_handed += e.granted;
  return static_cast<std::int64_t>(a.cut_room - std::min(a.cut_room, not_handed));
}

TempRoom::Impl::Ledger TempRoom::Impl::readLedger() const {
  Ledger l;
  l.disk_free = world->free_bytes();
  l.disk_errno = errno;
  std::uint64_t files = 0;
  for (const auto& [k, e] : books) {
    l.unwritten += static_cast<std::int64_t>(e.granted > e.written ? e.granted - e.written : 0);
    if (e.granted > 0) ++files;
  }
  l.slack = static_cast<std::int64_t>(kSlack + kSlackPerFile * files);
  for (const Asker& a : line) l.cut_on_disk += cutOnDiskOf(a);
  return l;
}

TempRoom::Impl::Standing TempRoom::Impl::standingOf(const Asker& a, const LineWalk& walk) const {
  return {static_cast<std::int64_t>(a.bytes), walk.unclaimed + cutOnDiskOf(a), comingTo(a)};
}

// What nobody misses goes first; files whose readers will be done within what is left of the
// asker's wait are waited for, as a scheduler waits for a job about to finish rather than preempt
// it; the rest in the order of what keeping them costs: the one whose soonest reader is furthest
// from done first.
TempRoom::Impl::Prospects TempRoom::Impl::prospectsOf(const Asker& a, const WeighedFiles& files,
                                                      double wait_left) const {
  Prospects p;
  for (const auto& [k, e] : books) {
    if (k == a.share || e.given_up || e.granted == 0) continue;
    const auto grant = static_cast<std::int64_t>(e.granted);
    // A writer gives its room back when it ends, as does a file leaving by itself.
    if (!e.going || e.leaving) {
      p.ending += grant;
      continue;
    }
    const auto f = files.find(k);
    if (f == files.end() || f->second.going != e.going) continue;  // came to be one that may go meanwhile
    const Weighed& w = f->second;
    if (!w.can_go) {
      if (w.will_go) p.lists_to_go += grant;
      continue;
    }
    p.cuttable.push_back({k, e.made, grant, &w});
    if (w.back != 0 && w.back <= wait_left) p.finishing += grant;
  }
  std::stable_sort(p.cuttable.begin(), p.cuttable.end(), [](const Candidate& x, const Candidate& y) {
    if ((x.file->back == 0) != (y.file->back == 0)) return x.file->back == 0;
    if (x.file->harm != y.file->harm) return x.file->harm > y.file->harm;
    return x.made < y.made;
  });
  return p;
}

// Only as many files as the room needs, and only where they serve: with the readers finishing
// within the wait left they make the room. A file its readers still read is not cut for an asker
// that may go itself, nor where it finishes within the wait left, nor where the readers finishing
// make the room anyway.
TempRoom::Impl::CutPlan TempRoom::Impl::planCuts(std::int64_t need, const Prospects& p, double wait_left,
                                                 bool asker_goes) {
  CutPlan plan;
  for (const Candidate& c : p.cuttable) {
    if (plan.freed >= need) break;
    const bool missed = c.file->back != 0;
    if (missed && (asker_goes || c.file->back <= wait_left || plan.freed + p.finishing >= need)) continue;
    plan.cuts.push_back(c);
    plan.freed += c.grant;
  }
  plan.serves = !plan.cuts.empty() && plan.freed + p.finishing >= need;
  plan.grants_now = plan.serves && plan.freed >= need;
  return plan;
}

// What the folder could hold for the asker with every file gone that will go: those that may go,
// those on their way back, and those whose writers are still at work.
std::int64_t TempRoom::Impl::couldEverHold(const Asker& a, const WeighedFiles& files, std::uint64_t disk_free) const {
  std::int64_t could = static_cast<std::int64_t>(disk_free) - static_cast<std::int64_t>(kSlack);
  std::int64_t staying = 1;
  for (const auto& [k, e] : books) {
    const auto unwritten = static_cast<std::int64_t>(e.granted > e.written ? e.granted - e.written : 0);
    const auto f = e.going && !e.given_up ? files.find(k) : files.end();
    const Weighed* w = f != files.end() && f->second.going == e.going ? &f->second : nullptr;
    // A file leaving the disk by itself gives its room back like one that may go, whatever its own
    // word on itself said when it was weighed.
    if (k == a.share || (w != nullptr && !w->can_go && !w->will_go && !e.leaving)) {
      could -= unwritten;
      if (k != a.share && e.granted > 0) ++staying;
      continue;
    }
    could += static_cast<std::int64_t>(e.written);
  }
  return could - static_cast<std::int64_t>(kSlackPerFile) * staying;
}

// A refusal names what clients still hold, not what nobody reads: every kind of such file, the one
// holding most room first, and when enough of their room for this ask is expected back.
TempRoom::Impl::HeldByReaders TempRoom::Impl::describeHeld(const Asker& a, const WeighedFiles& files,
                                                           std::int64_t need) const {
  HeldByReaders held;
  std::map<std::string, std::uint64_t> by_kind;
  std::vector<std::pair<double, std::uint64_t>> backs;  // (back, grant)
  for (const auto& [k, e] : books) {
    if (k == a.share || e.given_up || e.granted == 0 || !e.going) continue;
    const auto f = files.find(k);
    if (f == files.end() || f->second.going != e.going || !f->second.can_go || f->second.back == 0) continue;
    by_kind[e.going->what] += e.granted;
    held.bytes += e.granted;
    backs.emplace_back(f->second.back, e.granted);
  }
  std::vector<std::pair<std::uint64_t, std::string>> kinds;
  for (const auto& [what, bytes] : by_kind) kinds.emplace_back(bytes, what);
  std::stable_sort(kinds.begin(), kinds.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<std::string> names;
  for (const auto& [bytes, what] : kinds) names.push_back(what);
  held.kinds = joined(names);
  std::sort(backs.begin(), backs.end());
  std::int64_t back_by_then = 0;
  for (const auto& [back, grant] : backs) {
    back_by_then += static_cast<std::int64_t>(grant);
    if (back_by_then < need) continue;
    if (std::isfinite(back)) held.seconds = static_cast<int>(std::clamp(std::ceil(back), 1.0, 3600.0));
    break;
  }
  return held;
}

// One asker judged against the books as they stand, nothing changed: whether it is granted now
// (with the files cut for it, if any), refused, or waits (with files cut for it and the rest
// awaited, if any).
TempRoom::Impl::Verdict TempRoom::Impl::judge(const Asker& a, Mode mode, const Standing& st, const WeighedFiles& files,
                                              const Ledger& ledger, const LineWalk& walk,
                                              Clock::time_point now) const {
  const auto entry = books.find(a.share);
  if (entry == books.end())
    return refused("refused: its file had gone",
                   server_unavailable("the temporary folder's room was asked for by a file that has gone"));
  if (!ledger.disk_free)
    return refused("refused: the disk's free room could not be read",
                   FolderFailure(kTempFolder, ledger.disk_errno, "read the free space of the temporary folder " + TempRoot()));
  if (st.has_room())
    return granted(mode == Mode::kFreeOnly ? "granted: free room, taken ahead"
                   : a.owed                ? "granted: free room, owed to its readers"
                                           : "granted: free room");
  if (st.provided()) {
    if (now >= a.deadline + kLookAgain)
      return refused("refused 503: the room cut for it did not come back",
                     server_unavailable("the room freed in the temporary folder did not come back in time"));
    return waits("waits: provided for");
  }
  if (mode == Mode::kFreeOnly)
    return refused("refused: no free room for a step ahead", server_unavailable("no free room in the temporary folder now"));

  // Not provided for: judged afresh at every look, as room it counted on may have gone (another
  // program took the disk's room, a reader slowed) or come (a reader sped up, a writer ended).
  const std::string asked = "reserve " + std::to_string(a.bytes) + " bytes in the temporary folder " + TempRoot();
  if (couldEverHold(a, files, *ledger.disk_free) < st.bytes) {
    std::int64_t may_go = 0;
    for (const auto& [k, f] : files)
      if (const auto e = books.find(k); f.can_go && e != books.end() && k != a.share)
        may_go += static_cast<std::int64_t>(e->second.granted);
    return refused("refused 507: the folder could never hold it",
                   disk_full(kTempFolder, asked + ": the disk has " + std::to_string(std::max<std::int64_t>(st.room_now, 0)) +
                                              " bytes free for it, and files that may go hold " + std::to_string(may_go)));
  }
  // An asker that may go itself (an older state's list, whose readers can move to the newest) is
  // worth no reader's list: it takes only what nobody misses, and waits for nothing. One with room
  // already cut for it keeps to what that was cut for; one owed to its readers is no such asker:
  // its head went, and it is theirs whatever state it is of.
  const auto own = entry->second.going ? files.find(a.share) : files.end();
  const bool asker_goes = !a.owed && a.cut_room == 0 && own != files.end() &&
                          own->second.going == entry->second.going && (own->second.can_go || own->second.will_go);
  const bool can_wait = now < a.deadline && !asker_goes;
  const double wait_left = can_wait ? std::chrono::duration<double>(a.deadline - now).count() : 0.0;

  Verdict v = waits(!withholds(a, now) ? "waits: owed, its hold on the line ran out" : "waits: behind another");
  bool in_sight = false;
  if (!walk.cutting_taken) {
    const Prospects p = prospectsOf(a, files, wait_left);
    const CutPlan plan = planCuts(st.need(), p, wait_left, asker_goes);
    if (plan.serves) {
      v.cuts = plan.cuts;
      v.wait_left = wait_left;
      // The cuts alone make it: granted in the books before anybody else looks, and told once its
      // files are emptied, so that it never writes before the room is there.
      if (plan.grants_now) {
        v.outcome = Outcome::kGrant;
        v.branch = "files cut: granted at once";
        return v;
      }
    }
    // A writer at work, an older list being written and a reader about to finish all give their
    // room back by themselves; where none of that with the cuts would make it, nothing will within
    // its wait, and it is answered now rather than hold the line.
    const std::int64_t without_writers = plan.freed + p.finishing + p.lists_to_go;
    in_sight = can_wait && without_writers + p.ending >= st.need();
    v.branch = plan.serves                     ? "files cut: the rest awaited from readers"
               : !withholds(a, now)            ? v.branch
               : a.owed && !in_sight           ? "waits: owed, for room not yet in sight"
               : without_writers < st.need()   ? "waits: for writers at work to give room back"
                                               : "waits: for readers";
  } else if (can_wait) {
    // Behind another not yet provided for, which may cut first: its room can come only from what
    // that one and those before it leave of everything that may come back within its wait
    // (room_now already counts what they withhold).
    const Prospects p = prospectsOf(a, files, wait_left);
    std::int64_t may_come = st.room_now + st.coming + p.lists_to_go + p.ending;
    for (const Candidate& c : p.cuttable) may_come += c.grant;
    in_sight = may_come >= st.bytes;
  }
  if (can_wait && (in_sight || a.owed)) return v;
  const HeldByReaders held = describeHeld(a, files, st.need());
  return refused(asker_goes            ? "refused 503: it may go itself"
                 : a.wait.count() == 0 ? "refused 503: it cannot wait"
                 : can_wait            ? "refused 503: its room cannot come within its wait"
                                       : "refused 503: its wait is over",
                 room_held(held.kinds, held.bytes, held.seconds,
                           asked + ": " + std::to_string(std::max<std::int64_t>(st.room_now, 0)) + " bytes free for it"));
}

// Pass three, under the lock: the line walked in order, each asker judged and the verdict carried
// out in the books, what each waiting asker withholds kept from those behind it.
bool TempRoom::Impl::decide(Mode mode, std::uint64_t target, Acts& acts) {
  WeighedFiles files = filesToWeigh(mode);
  world->between(Point::kAsked, target);
  const Clock::time_point now = world->now();
  weigh(files, now);
  world->between(Point::kWeighed, target);

  std::lock_guard lock(mu);
  const Ledger ledger = readLedger();
  LineWalk walk{static_cast<std::int64_t>(ledger.disk_free.value_or(0)) - ledger.unwritten - ledger.slack -
                ledger.cut_on_disk};
  bool cut_any = false;
  for (auto it = line.begin(); it != line.end();) {
    Asker& a = *it;
    const bool deciding = mode == Mode::kLook ? !a.here : a.id == target;
    const Standing st = standingOf(a, walk);
    Verdict v = deciding ? judge(a, mode, st, files, ledger, walk, now) : waits(nullptr);
    if (v.branch) world->reached(v.branch);
    for (const Candidate& c : v.cuts) {
      Entry& e = books[c.share];
      e.given_up = true;
      e.cut_for_ask = a.id;
      acts.give_up.push_back({c.share, c.file->going, chosen(c.file->back, c.file->harm, v.wait_left, a.bytes), a.share});
      a.cut_room = std::min(a.bytes, a.cut_room + static_cast<std::uint64_t>(c.grant));
      cut_any = true;
    }
    switch (v.outcome) {
      case Outcome::kGrant:
        books[a.share].granted += a.bytes;
        walk.unclaimed = st.room_now - st.bytes;
        acts.grants.emplace_back(std::move(a.done), Result<void>{});
        it = line.erase(it);
        continue;
      case Outcome::kRefuse:
        acts.refusals.emplace_back(std::move(a.done), std::unexpected(std::move(*v.refusal)));
        walk.unclaimed += cutOnDiskOf(a);
        it = line.erase(it);
        continue;
      case Outcome::kWait:
        break;
    }
    // It waits: what it has still to get is owed to it, not to those behind it, from the moment it
    // joined the line. One that cannot wait is answered within its own call and owes nobody a wait:
    // only what was cut for it is its own. An owed ask past the line's hold for owed asks withholds
    // nothing: it is served first from whatever room there is, but holds nobody back for it.
    if ((a.wait.count() > 0 || deciding) && withholds(a, now)) {
      walk.unclaimed -= st.bytes - static_cast<std::int64_t>(a.cut_room);
      if (!st.provided()) walk.cutting_taken = true;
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
  Acts early;  // askers ahead granted as an owed ask joins
  {
    std::lock_guard lock(mu);
    id = ++asked;
    const Clock::time_point now = world->now();
    Asker joining{id, share, bytes, wait, now + wait, answer, 0, true, mode == Mode::kOwed};
    if (mode == Mode::kOwed) {
      // The first owed ask of a line that holds none starts the owed asks' hold on the line; those
      // that join while it lasts share it, so together they hold others back one wait at most.
      if (std::none_of(line.begin(), line.end(), [](const Asker& x) { return x.owed; })) owed_hold_ends = now + wait;
      // Behind those with files already cut for them (that room is theirs) and those owed before it,
      // ahead of every asker not yet provided for: what it was promised comes before what was not.
      // One waiting whose room is on the disk and only not yet told (no look since it came back)
      // was provided for: it is granted now, as the next look would, rather than lose that room.
      auto has_cuts = [&](const Asker& x) {
        if (x.cut_room > 0) return true;
        for (const auto& [k, e] : books)
          if (e.given_up && e.cut_for_ask == x.id) return true;
        return false;
      };
      const Ledger ledger = readLedger();
      LineWalk walk{static_cast<std::int64_t>(ledger.disk_free.value_or(0)) - ledger.unwritten - ledger.slack -
                    ledger.cut_on_disk};
      auto at = line.begin();
      while (at != line.end()) {
        const Standing st = standingOf(*at, walk);
        if (!at->owed && !has_cuts(*at)) {
          if (at->here || !ledger.disk_free || !st.has_room() || !books.contains(at->share)) break;
          world->reached("granted: free room");
          books[at->share].granted += at->bytes;
          walk.unclaimed = st.room_now - st.bytes;
          early.grants.emplace_back(std::move(at->done), Result<void>{});
          at = line.erase(at);
          continue;
        }
        if ((at->wait.count() > 0 || at->here) && withholds(*at, now))
          walk.unclaimed -= st.bytes - static_cast<std::int64_t>(at->cut_room);
        ++at;
      }
      line.insert(at, std::move(joining));
    } else {
      line.push_back(std::move(joining));
    }
  }
  act(early);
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
      if (e.given_up && a.id == e.cut_for_ask) out.shares.back().cut_for_share = a.share;
  }
  const Clock::time_point now = impl_->world->now();
  for (const auto& a : impl_->line) out.waiting.push_back({a.share, a.bytes, impl_->withholds(a, now)});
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
