// The folder's owner in a world of its own: a disk whose free room and a clock this test sets, and
// callers interleaved by a seeded schedule at every point between the owner's passes, between a
// file being emptied and its room being given back, and between a writer's write and its telling
// the owner of it. The callers use every entry point the service's do, with the service's waits and
// in the shapes they use them: uploads with a length (one ask waiting 2 s, settled with a partial
// give-back when the body is shorter); chunked uploads (each piece past its room takes a step ahead
// with `take_free`, else `take`s what the piece needs); dumps (64 KiB asked before pg_dump starts,
// then four 256 KiB pieces ahead by `take_free`, else the piece asked, waiting 2 s; the rest given
// back at the end, then read by its one downloader); replies made in steps (room taken ahead as they
// are written, the rest asked with the copies' 10 s wait; read by their one reader, then gone);
// lists of the archive (their first batches' room taken or asked, most of them claimed from an
// estimate, the batches' room taken ahead and asked with the 10 s wait; what a list writes past a
// short claim asked as room owed to readers already promised it, `ask_owed`, often by two lists at
// once; trimmed when whole, superseded by a newer state, read while they may go). Readers' paces the
// owner only estimates from what they took (a `ReaderPace` each, as the transport keeps); some read
// for most of a minute, some stall, some stop near their end and stay so past what a pace looks
// back at (schedules run 35-75 simulated seconds). Writers' requests end while they wait, files
// leave the disk by themselves (`leaving`), another program takes and gives back room on the same
// disk, the disk's free room cannot be read now and then, and the owner's looks come late.
//
// After every step, at every answer and after every look, the owner's rules (temp_room.h) are
// checked against the simulated world, each failure named by the rule's letter:
//   (a)  within-disk: what is granted and not yet written never exceeds what the disk has free;
//   (h)  books-are-ledger: each live share holds what its file was told it was granted (and the
//        grant of an ask decided but not yet told), and has written what its file told it wrote;
//   (b)  a file is cut only for an asker the cut serves (one refused was cut nothing for, unless the
//        world broke a promise since), only where it may go, no more than the room needs, what
//        nobody reads first and then the file whose soonest reader is furthest from done (b3), only
//        where the readers done within the asker's wait left would not make its room (b4), and for
//        an asker that may go itself only what nobody reads;
//   (c)  askers are served in order (an asker granted leaves on the disk what every asker waiting
//        before it still needs); an asker that may go itself never waits; no asker is refused busy
//        before its wait ran out with its room and all that those ahead ask in sight (room free, files
//        it may cut or wait for, older lists being written, writers at work), nor kept waiting at
//        the head until its wait ran out for room that could not come; (c2) after a look, nobody is
//        left in line whose room is out of sight even with everything but the newest list gone;
//   (b4) after a look, the head is not kept waiting where files whose readers took nothing for
//        longer than a pace looks back would make its room and readers about to finish would not;
//   (d)  507 only where the folder could not hold the ask even with every file that may go gone and
//        every writer done, and 503 wherever it could;
//   (e)  an asker refused leaves the books as they were;
//   (f)  every asker is answered once, no later than the first look after its wait and one look
//        more; none answered is left in line; an owner that throws fails the schedule, and one whose
//        call never returns (the last look included) is reported by the watch with its seed;
//   (p)  an asker alone in line is never refused room the disk has free for it;
//   (q)  room owed to readers waits ahead of every asker nothing was cut for, behind room owed before
//        it, and is never refused busy before its wait ran out;
//   (g)  when every share has gone the books are empty and the disk is as it began.
//
// A failing schedule prints its seed, the rule it broke and the steps before it; KIVO_ROOM_SEED=n
// replays it alone. KIVO_ROOM_SEEDS=first-last runs a range (`make simulate-room`); without either a
// short range runs as part of the tests, and fails unless every way the owner refuses was taken by
// some schedule of it. Each run prints how often each branch of the owner was taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/errors.h"
#include "server/http/shared_copy.h"
#include "server/temp_room.h"

namespace kivo::server {
namespace {

using namespace std::chrono_literals;
using Clock = RoomClock::Clock;
using Point = TempRoom::World::Point;

constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
constexpr double kForever = std::numeric_limits<double>::infinity();

// One actor runs at a time: the one holding the baton. It hands the baton on only at the points
// where the real callers could be overtaken, to an actor the schedule's seed picks, so a schedule is
// one interleaving and replays exactly.
class Baton {
 public:
  explicit Baton(std::uint64_t seed) : rng_(seed) {}
  int join() {
    runnable_.push_back(true);
    wake_.push_back(std::make_unique<std::condition_variable>());
    return static_cast<int>(runnable_.size()) - 1;
  }
  void begin() {
    std::lock_guard lock(mu_);
    hand_on();
  }
  void wait_turn(int self) {
    std::unique_lock lock(mu_);
    wake_[static_cast<std::size_t>(self)]->wait(lock, [&] { return turn_ == self; });
  }
  void pass(int self) {
    {
      std::lock_guard lock(mu_);
      hand_on();
    }
    wait_turn(self);
  }
  void leave(int self) {
    std::lock_guard lock(mu_);
    runnable_[static_cast<std::size_t>(self)] = false;
    hand_on();
  }
  // Only the actor holding the baton draws.
  std::uint64_t draw(std::uint64_t below) { return below == 0 ? 0 : rng_() % below; }

 private:
  // Only the actor picked is woken: waking every one for each step costs more than the steps.
  void hand_on() {
    std::vector<int> r;
    for (std::size_t i = 0; i < runnable_.size(); ++i)
      if (runnable_[i]) r.push_back(static_cast<int>(i));
    turn_ = r.empty() ? -1 : r[static_cast<std::size_t>(rng_() % r.size())];
    if (turn_ >= 0) wake_[static_cast<std::size_t>(turn_)]->notify_one();
  }
  std::mutex mu_;
  std::mt19937_64 rng_;
  std::vector<bool> runnable_;
  std::vector<std::unique_ptr<std::condition_variable>> wake_;
  int turn_ = -1;
};

// A client reading a whole file at a pace of its own, which the owner learns only through the
// ReaderPace the transport would keep for it.
struct Reader {
  std::shared_ptr<ReaderPace> pace = std::make_shared<ReaderPace>();
  Clock::time_point start;
  std::uint64_t total = 0;
  double rate = 0;                             // bytes a second; 0: stalled from its head on
  std::optional<Clock::time_point> stops;      // its client stops taking bytes then
  std::uint64_t sent_at(Clock::time_point t) const {
    if (stops && t > *stops) t = *stops;
    const double s = rate * std::chrono::duration<double>(t - start).count();
    return std::min<std::uint64_t>(total, static_cast<std::uint64_t>(std::max(0.0, s)));
  }
  // When it has the whole file; nullopt: never.
  std::optional<Clock::time_point> end() const {
    if (rate <= 0) return std::nullopt;
    const auto at = start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(total) / rate));
    if (stops && *stops < at) return std::nullopt;
    return at + 1us;
  }
};

// One file of the folder and the share that holds its room.
struct File {
  enum class Kind { kUpload, kChunked, kDump, kReply, kList };
  enum class State { kWriting, kWhole, kGivenUp, kGone };
  std::uint64_t id = 0;
  Kind kind = Kind::kUpload;
  State state = State::kWriting;
  std::shared_ptr<RoomShare> share;
  std::uint64_t granted = 0;   // what the owner answered it was granted, less what it gave back
  std::uint64_t told = 0;      // what it told the owner it wrote
  std::uint64_t written = 0;   // on the disk
  std::uint64_t off_disk = 0;  // left the disk while the books still count it written
  bool superseded = false;     // a list of a state that is no longer the newest
  bool going = false;          // told the owner how it may go
  bool quick = false;          // read only by readers done in seconds
  std::vector<Reader> readers;
  std::optional<double> told_back;  // when its room comes back, as it last told the owner
  Clock::time_point dropped = Clock::time_point::min();  // when a reader last left it unfinished
  Clock::time_point stalled = Clock::time_point::min();  // when a reader of it last stopped part way
  Clock::time_point stalled_end;                         // and when it would have been done
  bool live() const { return state == State::kWriting || state == State::kWhole; }
  // Held whatever happens: the newest state's list.
  bool kept() const { return kind == Kind::kList && !superseded && live(); }
  // What the world lets go for another's room.
  // (A reply made in steps is its one reader's, and goes only when read.)
  bool may_go() const { return state == State::kWhole && (kind == Kind::kDump || (kind == Kind::kList && superseded)); }
};

struct Ask {
  enum class How { kAsk, kTake, kTakeFree, kOwed };
  std::uint64_t id = 0;
  How how = How::kAsk;
  std::shared_ptr<File> file;
  std::uint64_t bytes = 0;
  std::chrono::milliseconds wait{0};
  Clock::time_point asked_at;
  bool queued = false;  // its own call is over and it waits
  bool goes = false;    // its file was a list of an older state when it asked
  bool owed = false;    // room its file already promised its readers (ask_owed)
  bool head = false;    // a look found it first in line before its wait ran out, no older list being written
  int answers = 0;
  std::optional<Result<void>> outcome;
  std::uint64_t cut = 0;  // bytes of files cut for it
  std::optional<int> booked_at;  // the step its grant was seen decided and not yet told
  std::uint64_t joined = 0;                // when it asked, among the moments counted by `moments`
  std::optional<std::uint64_t> cuts_from;  // when the first files cut for it began to be cut
  int told_at = 0;               // the step it was told of its grant
};

// How often each branch of the owner was taken, over every schedule run.
std::map<std::string, std::uint64_t>& branches() {
  static std::map<std::string, std::uint64_t> counts;
  return counts;
}

struct Simulation;

class SimWorld final : public TempRoom::World {
 public:
  explicit SimWorld(Simulation& sim) : sim_(sim) {}
  std::optional<std::uint64_t> free_bytes() override;
  Clock::time_point now() override;
  void between(Point p, std::uint64_t share) override;
  void reached(const char* branch) override;

 private:
  Simulation& sim_;
};

// One decision's cuts, seen from the world: for whom, and whether what was cut before each already
// made that asker's room.
struct Cutting {
  std::shared_ptr<Ask> asker;
  std::uint64_t need = 0;  // the most the asker's room could still need
  std::uint64_t cut = 0;   // cut so far in this decision
  bool goes = false;       // the asker may go itself, and had nothing cut for it before
};

// Past any schedule that still moves: one that takes more steps keeps somebody waiting for ever.
constexpr int kMostSteps = 2'000'000;

// The schedule's steps are counted across threads, for the watch that catches a schedule that stops.
std::atomic<std::uint64_t> stepsTaken{0};

struct Simulation {
  explicit Simulation(std::uint64_t seed) : seed(seed), baton(seed), now(clock.now()) {
    capacity = (8 + baton.draw(25)) * kMiB;
    length = std::chrono::seconds(35 + baton.draw(40));
    free = capacity;
    room = std::make_unique<TempRoom>(std::make_unique<SimWorld>(*this));
  }

  const std::uint64_t seed;
  Baton baton;
  RoomClock::Manual clock;  // the time the readers' paces go by
  Clock::time_point now;
  const Clock::time_point began = now;
  std::uint64_t capacity = 0, free = 0;
  std::uint64_t outside = 0;   // room another program holds on the disk
  std::uint64_t landing = 0;   // bytes written and not yet told: the owner cannot count them yet
  int unreadable = 0;          // reads of the free room still to fail
  Clock::time_point disturbed = Clock::time_point::min();  // the last time the world broke a promise
  std::optional<Clock::time_point> last_look;              // when the owner last looked
  std::unique_ptr<TempRoom> room;
  std::vector<std::shared_ptr<File>> files;
  std::vector<std::shared_ptr<Ask>> asks;
  std::map<std::uint64_t, std::shared_ptr<File>> by_share;  // the owner's name for a share -> its file
  std::map<std::uint64_t, std::shared_ptr<File>> ever;      // the same, for files gone too
  std::uint64_t made = 0;
  int in_owner = 0;  // calls of the owner's under way, by any actor
  int active = 0;    // actors still at work
  int steps = 0;
  std::uint64_t moments = 0;  // asks joining and cuts beginning, in the order they happened
  // Long enough for waits to run out several times over and for readers' paces to age past what the
  // owner looks back at (ReaderPace::kLately).
  Clock::duration length{};
  bool winding_down = false;
  bool alone = false;
  std::string branch;  // the owner's branch last taken, for the trail
  std::optional<std::string> broken;
  std::deque<std::string> trail;
  std::map<int, Cutting> cutting;  // by the actor whose owner call is cutting
  std::set<int> cutting_now;       // actors whose owner call decided cuts it has not returned from
  // No other call of the owner's has files marked to go that the world does not know of yet.
  bool quiet() const { return cutting_now.empty() || (cutting_now.size() == 1 && cutting_now.contains(running)); }
  // The world as it stood when an actor's owner call last read the disk, which its decision is
  // made against: the disk's free room less what the books owe and keep aside, and who waited.
  struct Read {
    std::int64_t room = 0;
    std::vector<std::shared_ptr<Ask>> unanswered;
  };
  std::map<int, Read> reads;
  void read_disk() {
    Read r;
    r.room = static_cast<std::int64_t>(free) - static_cast<std::int64_t>(owed_told()) - static_cast<std::int64_t>(slack());
    for (const auto& a : asks)
      if (a->answers == 0) r.unanswered.push_back(a);
    reads[running] = std::move(r);
  }
  int running = -1;

  std::uint64_t draw(std::uint64_t below) { return baton.draw(below); }
  bool chance(int percent) { return draw(100) < static_cast<std::uint64_t>(percent); }
  std::int64_t ms(Clock::time_point t) const { return std::chrono::duration_cast<std::chrono::milliseconds>(t - began).count(); }

  void note(const std::string& what) {
    if (broken) return;  // the steps that led to it, not those after
    std::ostringstream line;
    line << "t=" << ms(now) << "ms free=" << free << " " << what;
    trail.push_back(line.str());
    if (trail.size() > 80) trail.pop_front();
  }
  void fail(const std::string& rule) {
    if (!broken) broken = rule;
  }

  // Time moves; readers take what their pace gives them, and one that stops part way breaks the
  // pace the owner learnt of it.
  void advance(Clock::duration by) {
    const Clock::time_point was = now;
    now += by;
    clock.advance(by);
    for (auto& f : files)
      for (auto& r : f->readers) {
        r.pace->took(r.sent_at(now));
        if (r.stops && *r.stops > was && *r.stops <= now && r.sent_at(now) < r.total) {
          f->stalled = now;
          f->stalled_end = r.start + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(static_cast<double>(r.total) / r.rate));
        }
      }
  }

  // The running actor lets another run, the rules checked before and after.
  void yield() {
    check();
    // The last look, once every actor has gone: nobody to hand the baton to.
    if (alone) return;
    // A schedule that broke a rule moves no more for the watch: an owner's call that goes round for
    // ever after it is a call that never returns.
    if (!broken) ++stepsTaken;
    if (++steps > kMostSteps) fail("(f) the schedule never ended: askers still in line");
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
  // What the books count as owed: granted and not yet told written.
  std::uint64_t owed_told() const {
    std::uint64_t owed = 0;
    for (const auto& [id, f] : by_share)
      if (f->granted > f->told) owed += f->granted - f->told;
    return owed;
  }
  // The most the owner keeps aside for the files' last blocks.
  std::uint64_t slack() const {
    std::uint64_t n = 0;
    for (const auto& [id, f] : by_share)
      if (f->granted > 0) ++n;
    return TempRoom::kSlack + TempRoom::kSlackPerFile * (n + 1);
  }
  std::shared_ptr<Ask> waiting_ask(const std::shared_ptr<File>& f) const {
    for (const auto& a : asks)
      if (a->file == f && a->answers == 0) return a;
    return nullptr;
  }

  // (a) and (h), at every step.
  void check() {
    if (broken) return;
    const std::uint64_t owed = outstanding();
    if (owed > free + outside)
      fail("(a) granted and not yet written: " + std::to_string(owed) + " bytes, with " + std::to_string(free) +
           " free on the disk");
    const TempRoom::Books books = room->books();
    std::map<std::uint64_t, const TempRoom::Books::Share*> held;
    for (const auto& s : books.shares) held[s.id] = &s;
    for (const auto& [id, f] : by_share) {
      const auto s = held.find(id);
      if (s == held.end()) {
        fail("(h) file " + std::to_string(f->id) + " holds a share the books no longer have");
        return;
      }
      const auto a = waiting_ask(f);
      const bool grant_ok = s->second->granted == f->granted || (a && s->second->granted == f->granted + a->bytes);
      if (!grant_ok || s->second->written != f->told) {
        fail("(h) the books drifted from file " + std::to_string(f->id) + ": they hold " +
             std::to_string(s->second->granted) + " granted and " + std::to_string(s->second->written) +
             " written, the file was granted " + std::to_string(f->granted) + " and wrote " + std::to_string(f->told));
        return;
      }
      held.erase(s);
    }
    if (!held.empty()) fail("(h) the books hold a share whose file has gone (" + std::to_string(held.begin()->first) + ")");
    // (f): whoever the line holds waits for an answer: one answered and left in line would be
    // answered again, or hold back those behind it for nobody.
    for (const auto& w : books.waiting)
      if (const auto f = ever.find(w.share); f == ever.end() || !waiting_ask(f->second)) {
        fail("(f) the line holds an asker of share " + std::to_string(w.share) + " that was answered already");
        return;
      }
    // (q): room owed to readers waits ahead of every asker not yet provided for (no file cut for it),
    // and behind room owed before it.
    std::optional<std::uint64_t> unprovided, last_owed;
    for (const auto& w : books.waiting) {
      const auto f = by_share.find(w.share);
      const auto a = f == by_share.end() ? nullptr : waiting_ask(f->second);
      if (!a) continue;
      if (a->owed && last_owed && *last_owed > a->id) {
        fail("(q) ask " + std::to_string(a->id) + ", owed to readers, waits behind ask " + std::to_string(*last_owed) +
             ", owed after it");
        return;
      }
      if (a->owed) last_owed = a->id;
      if (a->owed && unprovided) {
        fail("(q) ask " + std::to_string(a->id) + ", owed to readers already promised it, waits behind ask " +
             std::to_string(*unprovided) + ", which nothing was cut for");
        return;
      }
      const bool cut_for = std::any_of(books.shares.begin(), books.shares.end(),
                                       [&](const TempRoom::Books::Share& s) { return s.cut_for_share == w.share; });
      // A file cut for it that had written nothing yet still made its room its own.
      if (!a->owed && a->cut == 0 && !a->cuts_from && !cut_for && !unprovided) unprovided = a->id;
    }
  }

  // What the folder could hold for ask a with everything gone that will go: the disk less the
  // newest list's room and the asker's own, what another program holds, and what the owner keeps
  // aside for the files that stay.
  std::uint64_t could_hold(const Ask& a) const {
    std::uint64_t held = outside, staying = 1;
    // A kept file's grant decided and not yet told is kept too ((h) holds the books to the files).
    std::map<std::uint64_t, std::uint64_t> booked;
    for (const auto& sh : room->books().shares) booked[sh.id] = sh.granted;
    for (const auto& f : files) {
      if (!f->kept() || f == a.file) continue;
      held += std::max({f->written, f->granted, f->share ? booked[f->share->id()] : 0});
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
    // An answer ends its place in line: the owner takes it out before it answers.
    if (a->file->share)
      for (const auto& w : room->books().waiting)
        if (w.share == a->file->share->id()) fail("(f) " + who + " was answered and left in line");
    // The first look after its wait and one look more answers it; a look that comes late, later.
    if (last_look && *last_look >= a->asked_at + a->wait + TempRoom::kLookAgain && *last_look < now)
      fail("(f) " + who + " answered after a look past its wait and one look more");
    if (r) {
      note(who + " granted");
      a->told_at = steps;
      if (a->file->live()) {
        // (c): what those waiting before it still need stays on the disk.
        std::uint64_t need = 0;
        std::string waiting;
        const TempRoom::Books books = room->books();
        for (const auto& w : asks) {
          if (w == a || !w->queued || w->answers != 0 || !w->file->live()) continue;
          // Room owed to readers comes before every asker not yet provided for, whenever it asked;
          // an owed ask comes after only those owed before it and those with files cut for them.
          // Files cut for it only after this one joined the line (by a decision that found this one
          // ahead of it already) did not make it provided for when this one was put ahead of it.
          const bool cut_before = w->cuts_from && *w->cuts_from < a->joined;
          const bool before = a->owed ? w->id < a->id && (w->owed || cut_before)
                                      : w->id < a->id || (w->owed && a->cut == 0);
          if (!before) continue;
          // An owed ask past the owed asks' hold on the line keeps nothing from those behind it.
          const bool withholds = std::none_of(books.waiting.begin(), books.waiting.end(), [&](const auto& x) {
            return x.share == w->file->share->id() && !x.withholds;
          });
          if (!withholds) continue;
          // What is on its way to it: files given up for it, not yet emptied.
          std::uint64_t coming = 0;
          for (const auto& s : books.shares)
            if (s.cut_for_share == w->file->share->id())
              if (const auto f = by_share.find(s.id); f != by_share.end() && f->second->live())
                coming += f->second->written;
          need += w->bytes - std::min(w->bytes, coming);
          waiting += " ask " + std::to_string(w->id) + (w->owed ? " (owed)" : "") + " needs " +
                     std::to_string(w->bytes - std::min(w->bytes, coming)) + ";";
        }
        a->file->granted += a->bytes;
        const std::uint64_t owed = outstanding();
        std::uint64_t left = free + outside > owed ? free + outside - owed : 0;
        // Granted since its grant was decided, to asks before all those it is held against.
        std::uint64_t first_waiting = std::numeric_limits<std::uint64_t>::max();
        for (const auto& w : asks)
          if (w != a && w->queued && w->answers == 0) first_waiting = std::min(first_waiting, w->id);
        if (a->booked_at)
          for (const auto& y : asks)
            if (y != a && y->answers > 0 && y->outcome && *y->outcome && y->told_at >= *a->booked_at && y->id < first_waiting)
              left += y->bytes;
        if (left < need)
          fail("(c) " + who + " was granted room owed to askers waiting before it: " + std::to_string(left) +
               " bytes left on the disk for " + std::to_string(need) + " they still need:" + waiting);
      } else if (a->file->share) {
        a->file->granted += a->bytes;  // its share still holds it until the share goes
      }
    } else {
      const Error& e = r.error();
      note(who + " refused [" + branch + "]: " + e.text());
      // Another program took room, or the disk could not be read, since it asked.
      const bool excused = disturbed >= a->asked_at;
      // Or a reader that would have been done within its wait stopped part way since, breaking the
      // pace the owner went by: the room it counted on did not come.
      const bool let_down = excused || std::any_of(files.begin(), files.end(), [&](const std::shared_ptr<File>& f) {
                              return f->stalled >= a->asked_at && f->stalled_end <= a->asked_at + a->wait + TempRoom::kLookAgain;
                            });
      // (A writer whose request ended after files were cut for it is no longer there to serve.)
      if (a->cut > 0 && a->file->live() && !let_down)
        fail("(b) " + who + " was refused after " + std::to_string(a->cut) + " bytes were cut for it");
      if (a->file->live()) {
        const std::uint64_t can = could_hold(*a);
        // Bytes landing and not yet told are room the owner cannot know of: it errs on less room.
        if (as<DiskFullAt>(e) && can >= a->bytes + landing)
          fail("(d) " + who + " answered 507 where the folder could hold " + std::to_string(can) + " bytes for it");
        // The owner may count a file that has just left the disk as still to go, until its share says.
        std::uint64_t off_disk = 0;
        for (const auto& f : files) off_disk += f->off_disk;
        if (as<RoomHeldBy>(e) && can + off_disk < a->bytes)
          fail("(d) " + who + " answered 503 where the folder could never hold it (" + std::to_string(can) + ")");
        for (const auto& s : room->books().shares)
          if (s.id == a->file->share->id() && s.granted != a->file->granted)
            fail("(e) " + who + " was refused, and its share holds " + std::to_string(s.granted) + " where it held " +
                 std::to_string(a->file->granted));
        // (c): the head of the line waits only for room that can come within its wait; one that
        // cannot get it is answered at once, not when its wait runs out (once a look found it first).
        // Room owed to readers goes ahead of it whenever it was asked ((q)).
        bool head = true;
        for (const auto& w : asks)
          if ((w->id < a->id || w->owed) && w->answers == 0 && w != a) head = false;
        if (head && a->head && !a->owed && !let_down && as<RoomHeldBy>(e) && now >= a->asked_at + a->wait)
          fail("(c) " + who + " waited at the head of the line until its wait ran out, for room that could not "
                               "come within it");
        // (c) the other way: refused busy before its wait ran out, with its room, and all that those
        // ahead of it in line ask, in sight within what was left of its wait. Judged only where no
        // other call of the owner's is cutting, as cuts decided and not yet made are room that is
        // not its.
        std::uint64_t ahead = 0;
        for (const auto& w : asks)
          if (w != a && w->answers == 0 && (w->id < a->id || w->owed)) ahead += w->bytes;
        const bool goes_now = a->goes || (a->file->kind == File::Kind::kList && a->file->superseded);
        if (quiet() && !a->owed && !goes_now && !excused && a->cut == 0 && a->wait.count() > 0 && as<RoomHeldBy>(e) &&
            now < a->asked_at + a->wait) {
          const TempRoom::Books books = room->books();
          // Files cut for another: for one still in line the books say so; for one granted in this
          // same decision (answered after the refusals), its grant is booked and not yet told.
          std::map<std::uint64_t, std::uint64_t> booked;
          for (const auto& sh : books.shares) booked[sh.id] = sh.granted;
          const bool cut_for_another =
              std::any_of(books.shares.begin(), books.shares.end(),
                          [](const TempRoom::Books::Share& sh) { return sh.cut_for_share != 0; }) ||
              std::any_of(asks.begin(), asks.end(), [&](const std::shared_ptr<Ask>& w) {
                return w != a && w->answers == 0 && w->file->share && booked[w->file->share->id()] > w->file->granted;
              });
          const std::int64_t free_for_it = roomNow(books);
          std::string why;
          const std::uint64_t sight = inSight(*a, books, &why);
          if (!cut_for_another &&
              free_for_it + static_cast<std::int64_t>(sight) >= static_cast<std::int64_t>(a->bytes + ahead))
            fail("(c) " + who + " was refused busy " + std::to_string(ms(now) - ms(a->asked_at)) + " ms into its wait of " +
                 std::to_string(a->wait.count()) + " ms, with " + std::to_string(ahead) + " bytes asked ahead of it, " +
                 std::to_string(free_for_it) + " free and " + std::to_string(sight) + " in sight within its wait:" + why);
        }
        // (q): room owed to readers already promised it waits for whatever would free it.
        if (a->owed && !excused && as<RoomHeldBy>(e) && now < a->asked_at + a->wait)
          fail("(q) " + who + ", owed to readers already promised it, was refused busy " +
               std::to_string(ms(now) - ms(a->asked_at)) + " ms into its wait of " + std::to_string(a->wait.count()) +
               " ms");
        // (p): alone in line, with its room free on the disk as the owner counts it.
        bool alone = true;
        for (const auto& w : asks)
          if (w != a && w->answers == 0) alone = false;
        const std::uint64_t kept = owed_told() + slack();
        if (alone && !excused && unreadable == 0 && free >= kept + a->bytes && !as<DiskFullAt>(e))
          fail("(p) " + who + " was refused alone in line with " + std::to_string(free - kept) +
               " bytes free for it on the disk");
      }
    }
    a->outcome = std::move(r);
  }

  std::shared_ptr<File> make(File::Kind kind) {
    auto f = std::make_shared<File>();
    f->id = ++made;
    f->kind = kind;
    f->share = room->share();
    by_share[f->share->id()] = f;
    ever[f->share->id()] = f;
    files.push_back(f);
    return f;
  }

  std::shared_ptr<Ask> begin_ask(const std::shared_ptr<File>& f, Ask::How how, std::uint64_t bytes,
                                 std::chrono::milliseconds wait) {
    auto a = std::make_shared<Ask>();
    a->id = asks.size() + 1;
    a->how = how;
    a->file = f;
    a->bytes = bytes;
    a->wait = wait;
    a->asked_at = now;
    a->joined = ++moments;
    a->owed = how == Ask::How::kOwed;
    a->goes = f->kind == File::Kind::kList && f->superseded && !a->owed;
    asks.push_back(a);
    static const char* hows[] = {"asks", "takes", "takes ahead", "asks what it owes its readers"};
    note("ask " + std::to_string(a->id) + ": file " + std::to_string(f->id) + " " + hows[static_cast<int>(how)] +
         " " + std::to_string(bytes) + " waiting " + std::to_string(wait.count()) + "ms");
    return a;
  }

  std::shared_ptr<Ask> ask(const std::shared_ptr<File>& f, std::uint64_t bytes, std::chrono::milliseconds wait,
                           bool owed = false) {
    auto a = begin_ask(f, owed ? Ask::How::kOwed : Ask::How::kAsk, bytes, wait);
    ++in_owner;
    auto done = [this, a](Result<void> r) { answered(a, std::move(r)); };
    if (owed) f->share->ask_owed(bytes, wait, done);
    else f->share->ask(bytes, wait, done);
    --in_owner;
    cutting_now.erase(running);
    if (a->answers == 0) {
      a->queued = true;
      if (wait.count() == 0) fail("(f) ask " + std::to_string(a->id) + " could not wait and was not answered in its call");
      if (a->goes) fail("(c) ask " + std::to_string(a->id) + " of a list of an older state waits in line");
    }
    return a;
  }

  // A step without waiting: granted or refused within the call.
  bool take(const std::shared_ptr<File>& f, std::uint64_t bytes, bool free_only) {
    auto a = begin_ask(f, free_only ? Ask::How::kTakeFree : Ask::How::kTake, bytes, 0ms);
    ++in_owner;
    if (free_only) {
      const bool got = f->share->take_free(bytes);
      --in_owner;
      cutting_now.erase(running);
      answered(a, got ? Result<void>{} : Result<void>(std::unexpected(server_unavailable("no room free now"))));
      return got;
    }
    Result<void> r = f->share->take(bytes);
    --in_owner;
    cutting_now.erase(running);
    const bool got = r.has_value();
    answered(a, std::move(r));
    return got;
  }

  // Writes n granted bytes, counted as written once they land; false where the disk refused them
  // (another program took the room).
  bool write(const std::shared_ptr<File>& f, std::uint64_t n) {
    if (n > free) {
      if (outside == 0)
        fail("(a) a write of " + std::to_string(n) + " granted bytes of file " + std::to_string(f->id) +
             " found only " + std::to_string(free) + " free");
      return false;
    }
    free -= n;
    f->written += n;
    landing += n;
    yield();  // written, not yet told
    landing -= n;
    if (!f->share) return true;
    f->share->wrote(n);
    f->told = std::min(f->granted, f->told + n);
    return true;
  }

  // Gives back what it was granted and did not write (an upload settled short, a dump's last piece,
  // a list trimmed).
  void settle(const std::shared_ptr<File>& f) {
    if (!f->share || f->granted <= f->written) return;
    const std::uint64_t back = f->granted - f->written;
    note("file " + std::to_string(f->id) + " gives back " + std::to_string(back));
    f->share->give_back(back);
    f->granted -= back;
    f->told = std::min(f->told, f->granted);
  }

  // The file leaves the disk, then its share the books.
  void end(const std::shared_ptr<File>& f) {
    if (!f->share) return;
    note("file " + std::to_string(f->id) + " ends");
    if (f->live()) {
      f->share->leaving();
      f->state = File::State::kGone;
      free += f->written;
      f->off_disk = std::exchange(f->written, 0);
      f->readers.clear();
      yield();
    }
    f->state = File::State::kGone;
    by_share.erase(f->share->id());
    f->share.reset();
    f->off_disk = 0;
  }

  // The owner gives a file up: emptied, its readers cut, then its room given back.
  void give_up(const std::shared_ptr<File>& f, const std::string& chosen) {
    if (!f->live()) return;
    note("file " + std::to_string(f->id) + " given up (" + std::to_string(f->written) + " bytes): " + chosen);
    if (!f->may_go())
      fail(std::string("(b) file ") + std::to_string(f->id) + " was cut though it may not go (" +
           (f->state == File::State::kWriting ? "still being written" : "the newest state's list") + ")");
    const auto c = cutting.find(running);
    if (c != cutting.end() && c->second.asker) {
      Cutting& d = c->second;
      if (d.cut >= d.need)
        fail("(b) file " + std::to_string(f->id) + " was cut for ask " + std::to_string(d.asker->id) + " after " +
             std::to_string(d.cut) + " bytes cut before it made the " + std::to_string(d.need) + " its room needs");
      // As the decision was told: readers may have come to it since.
      const auto told = weighed.find(running);
      const auto tf = told != weighed.end() ? told->second.find(f->id) : std::map<std::uint64_t, Told>::iterator{};
      const std::optional<double> back =
          told != weighed.end() && tf != told->second.end() ? std::optional(tf->second.back) : f->told_back;
      if (d.goes && back != 0.0)
        fail("(b) file " + std::to_string(f->id) + ", read by clients, was cut for ask " + std::to_string(d.asker->id) +
             " of a list of an older state");
      // (b) what goes first is what nobody reads, then what would hold its room longest: the file
      // whose soonest reader is furthest from done, as its readers' paces told the decision. Judged
      // where this decision is the owner's one under way.
      if (quiet() && told != weighed.end() && tf != told->second.end() && tf->second.back != 0) {
        const double wait = std::chrono::duration<double>(d.asker->wait).count();
        for (const auto& g : files) {
          const auto tg = told->second.find(g->id);
          if (g == f || g == d.asker->file || !g->may_go() || !g->share || g->granted == 0 || tg == told->second.end() ||
              !tg->second.can_go)
            continue;
          if (tg->second.back == 0)
            fail("(b) file " + std::to_string(f->id) + ", read by clients, was cut for ask " + std::to_string(d.asker->id) +
                 " before file " + std::to_string(g->id) + ", which nobody read");
          else if (tg->second.back > wait && tg->second.harm > tf->second.harm)
            fail("(b) file " + std::to_string(f->id) + " (its soonest reader done in " + std::to_string(tf->second.harm) +
                 " s) was cut for ask " + std::to_string(d.asker->id) + " before file " + std::to_string(g->id) +
                 " (its soonest reader done in " + std::to_string(tg->second.harm) + " s)");
        }
      }
      // (b) a file read by clients is cut only where the readers done within what is left of the
      // asker's wait would not make its room: they are waited for.
      if (quiet() && !d.goes && told != weighed.end() && tf != told->second.end() && tf->second.back != 0 &&
          now < d.asker->asked_at + d.asker->wait) {
        const double left = std::chrono::duration<double>(d.asker->asked_at + d.asker->wait - now).count();
        std::uint64_t finishing = 0;
        for (const auto& g : files) {
          const auto tg = told->second.find(g->id);
          if (g != f && g != d.asker->file && g->may_go() && g->share && tg != told->second.end() && tg->second.can_go &&
              tg->second.back != 0 && tg->second.back <= left)
            finishing += g->granted;
        }
        if (d.cut + finishing >= d.need)
          fail("(b) file " + std::to_string(f->id) + ", read by clients, was cut for ask " + std::to_string(d.asker->id) +
               " where readers done within its wait hold " + std::to_string(finishing) + " bytes, and " +
               std::to_string(d.cut) + " were cut before it, for the " + std::to_string(d.need) + " its room needs");
      }
      d.cut += f->granted;
      d.asker->cut += f->written;
    }
    f->state = File::State::kGivenUp;
    free += f->written;
    f->off_disk = std::exchange(f->written, 0);
    f->readers.clear();
    yield();  // emptied, not yet given back
    if (!f->share) return;  // its writer ended it meanwhile (a file cut that may not go)
    f->share->give_back_all();
    f->granted = 0;
    f->told = 0;
    f->off_disk = 0;
  }

  // How long its readers hold a file, from their paces as the owner would learn them.
  static RoomShare::Hold hold(const File& f, Clock::time_point now) {
    RoomShare::Hold h;
    double longest = 0, soonest = kForever;
    bool begun = false;
    for (const auto& r : f.readers) {
      if (!r.pace->begun()) continue;
      begun = true;
      const double left = r.pace->seconds_left(now).value_or(kForever);
      longest = std::max(longest, left);
      soonest = std::min(soonest, left);
    }
    if (!begun) return h;
    auto finite = [](double s) { return s == kForever ? std::nullopt : std::optional<double>(s); };
    h.back = finite(longest);
    h.harm = finite(soonest);
    return h;
  }

  void may_go(const std::shared_ptr<File>& f) {
    f->going = true;
    std::weak_ptr<File> w = f;
    f->share->may_go(RoomShare::Going{
        [w] {
          auto f = w.lock();
          return f && f->may_go();
        },
        [w](Clock::time_point now) {
          auto f = w.lock();
          if (!f) return RoomShare::Hold{};
          const RoomShare::Hold h = hold(*f, now);
          f->told_back = h.back;
          return h;
        },
        [this, w](const std::string& chosen) {
          if (auto f = w.lock()) give_up(f, chosen);
        },
        "copies",
        [w] {
          auto f = w.lock();
          return f && f->kind == File::Kind::kList && f->superseded && f->state == File::State::kWriting;
        }});
  }

  // What the files told a decision's second pass (the owner asks them with no lock held, and nothing
  // moves the clock before it decides): whether each may go or will, and how long its readers hold it.
  struct Told {
    bool can_go = false, will_go = false;
    double back = 0, harm = 0;
  };
  std::map<int, std::map<std::uint64_t, Told>> weighed;  // by actor, then by file
  std::map<int, std::vector<std::uint64_t>> asked;       // the files a decision's first pass will ask
  void firstPass() {
    auto& ids = asked[running];
    ids.clear();
    for (const auto& f : files)
      if (f->live() && f->share && f->going) ids.push_back(f->id);
  }
  void weigh() {
    auto& told = weighed[running];
    told.clear();
    for (const auto& f : files) {
      if (!f->live() || !f->share) continue;
      if (std::ranges::find(asked[running], f->id) == asked[running].end()) continue;
      Told t;
      t.can_go = f->may_go();
      t.will_go = !t.can_go && f->kind == File::Kind::kList && f->superseded;
      const RoomShare::Hold h = hold(*f, now);
      t.back = h.back.value_or(kForever);
      t.harm = h.harm.value_or(kForever);
      told[f->id] = t;
    }
  }
  // The room the owner counts free now, from its own books and the disk: the disk's free room less
  // every grant not yet written and what it keeps aside for the files' last blocks.
  std::int64_t roomNow(const TempRoom::Books& books) const {
    std::int64_t r = static_cast<std::int64_t>(free) - static_cast<std::int64_t>(TempRoom::kSlack);
    for (const auto& sh : books.shares) {
      r -= static_cast<std::int64_t>(sh.granted - std::min(sh.granted, sh.written));
      if (sh.granted > 0) r -= static_cast<std::int64_t>(TempRoom::kSlackPerFile);
    }
    return r;
  }
  // Room that will come to an asker within its wait, as sure as the world can be of it: files that
  // may go (cut for it, or waited for where their readers are done in time), older states' lists
  // still being written, which go once whole, and what writers at work hold. Only what the decision
  // was told and still holds.
  std::uint64_t inSight(const Ask& a, const TempRoom::Books& books, std::string* why) {
    const auto told = weighed.find(running);
    if (told == weighed.end()) return 0;
    std::map<std::uint64_t, std::uint64_t> granted;
    for (const auto& sh : books.shares) granted[sh.id] = sh.granted;
    std::uint64_t sight = 0;
    for (const auto& f : files) {
      if (f == a.file || !f->live() || !f->share) continue;
      // A writer at work (an upload, a dump being made, a reply in steps) gives its room back when
      // it ends.
      if (!f->going) {
        sight += granted[f->share->id()];
        if (why) *why += " file " + std::to_string(f->id) + " (a writer at work)";
        continue;
      }
      const auto t = told->second.find(f->id);
      if (t == told->second.end()) continue;
      // A file that may go is room it cuts, or waits for where its readers are done in time.
      const bool comes = (t->second.can_go && f->may_go()) ||
                         (t->second.will_go && f->kind == File::Kind::kList && f->superseded &&
                          f->state == File::State::kWriting);
      if (comes) sight += granted[f->share->id()];
      if (comes && why)
        *why += " file " + std::to_string(f->id) + (t->second.can_go ? " (may go, back in " + std::to_string(t->second.back) + " s)" : " (an older list being written)");
    }
    return sight;
  }

  // What a look left in line, before any wait ran out, against what the owner was told:
  //   (c2) an asker whose room is out of sight even with every file but the newest list gone and
  //        every writer done (less what those ahead of it withhold) holds no place in line;
  //   (b4) an asker first in line whose room the files nobody reads and the files whose readers all
  //        took nothing for longer than a pace looks back would make is not kept waiting: such a
  //        reader is not about to finish.
  void afterLook() {
    if (unreadable > 0 || disturbed >= now) return;
    const TempRoom::Books books = room->books();
    std::map<std::uint64_t, bool> withholds;
    for (const auto& w : books.waiting) withholds[w.share] = w.withholds;
    const auto cut_for = [&](const std::shared_ptr<Ask>& w) {
      return w->cut > 0 || (w->file->share && std::any_of(books.shares.begin(), books.shares.end(), [&](const auto& sh) {
                              return sh.cut_for_share == w->file->share->id();
                            }));
    };
    const std::int64_t room_now = roomNow(books);
    for (const auto& a : asks)
      if (a->answers == 0 && cut_for(a)) return;  // room on its way to somebody: the world cannot say whose
    for (const auto& a : asks) {
      if (a->answers != 0) continue;
      // What those ahead of it in line withhold from it: at most all they ask.
      std::int64_t ahead = 0;
      for (const auto& w : asks)
        if (w != a && w->answers == 0 && (w->id < a->id || w->owed) && (w->queued || w->wait.count() > 0) &&
            (!w->file->share || !withholds.contains(w->file->share->id()) || withholds[w->file->share->id()]))
          ahead += static_cast<std::int64_t>(w->bytes);
      const bool goes_now = a->goes || (a->file->kind == File::Kind::kList && a->file->superseded);
      if (a->queued && !a->owed && !goes_now && a->file->share && now < a->asked_at + a->wait) {
        std::int64_t could = room_now - ahead;
        // Of the files that may go, as the look was told of them: what nobody reads, what only
        // readers that took nothing lately read (in fact: stalled, or stopped longer ago than a pace
        // looks back), and what readers done within its wait left read, by their paces.
        std::int64_t nobody = 0, stale = 0, finishing = 0;
        const double left = std::chrono::duration<double>(a->asked_at + a->wait - now).count();
        for (const auto& sh : books.shares) {
          const auto f = ever.find(sh.id);
          if (f == ever.end() || f->second == a->file || f->second->kept()) continue;
          could += static_cast<std::int64_t>(sh.granted + TempRoom::kSlackPerFile);
          if (!f->second->may_go()) continue;
          const auto told = weighed[running].find(f->second->id);
          if (told == weighed[running].end() || !told->second.can_go || f->second->dropped >= now) continue;
          bool all_stale = !f->second->readers.empty();
          for (const auto& r : f->second->readers) {
            const auto last = r.rate <= 0 ? std::optional(r.start) : r.stops;
            if (!last || now - *last < ReaderPace::kLately + 2s) all_stale = false;
          }
          const auto grant = static_cast<std::int64_t>(sh.granted);
          if (told->second.back == 0) nobody += grant;
          else if (all_stale) stale += grant;
          else if (told->second.back <= left) finishing += grant;
        }
        if (could < static_cast<std::int64_t>(a->bytes)) {
          fail("(c2) no-place-without-room-in-sight: ask " + std::to_string(a->id) + " (" + std::to_string(a->bytes) +
               " bytes) was kept in line at a look with " + std::to_string(could) + " bytes for it in sight");
          return;
        }
        // Readers that took nothing lately are not about to finish: where the readers about to finish
        // would not make its room and those files would, they are cut for it, not waited for.
        const auto bytes = static_cast<std::int64_t>(a->bytes);
        if (ahead == 0 && room_now + nobody + finishing < bytes && room_now + nobody + stale >= bytes) {
          fail("(b4) finishing-waited-for: ask " + std::to_string(a->id) + " (" + std::to_string(a->bytes) +
               " bytes) was kept waiting at the head of the line, with " + std::to_string(room_now) + " free, " +
               std::to_string(nobody) + " in files nobody reads and " + std::to_string(stale) +
               " in files whose readers took nothing lately");
          return;
        }
      }
    }
  }

  // A decision is about to cut files for the asker of `share`: the most its room could still need,
  // counted from the world (nothing the owner says).
  void deciding(std::uint64_t share) {
    cutting_now.insert(running);
    // Grants this decision made are told only once its cuts are made: what asks ahead of those
    // waiting take meanwhile was theirs to take first.
    {
      std::map<std::uint64_t, std::uint64_t> booked;
      for (const auto& sh : room->books().shares) booked[sh.id] = sh.granted;
      for (const auto& x : asks)
        if (x->answers == 0 && !x->booked_at && x->file->share && booked[x->file->share->id()] > x->file->granted)
          x->booked_at = steps;
    }
    Cutting d;
    const auto f = by_share.find(share);
    if (f != by_share.end()) d.asker = waiting_ask(f->second);
    if (d.asker && !d.asker->cuts_from) d.asker->cuts_from = ++moments;
    if (d.asker) {
      const Read& r = reads[running];
      std::int64_t others = 0;
      for (const auto& w : r.unanswered)
        if (w != d.asker) others += static_cast<std::int64_t>(w->bytes);
      const std::int64_t avail = r.room - others;
      d.need = d.asker->bytes + static_cast<std::uint64_t>(std::max<std::int64_t>(0, -avail));
      d.goes = d.asker->goes && d.asker->cut == 0;
    }
    cutting[running] = d;
  }

  // Readers whose time came: what the world does at a time before the owner looks at it.
  bool due() const {
    for (const auto& f : files) {
      if (!f->live()) continue;
      for (const auto& r : f->readers)
        if (const auto end = r.end(); end && *end <= now) return true;
    }
    return false;
  }
};

std::optional<std::uint64_t> SimWorld::free_bytes() {
  sim_.read_disk();
  if (sim_.unreadable > 0) {
    --sim_.unreadable;
    sim_.disturbed = sim_.now;
    errno = EIO;
    return std::nullopt;
  }
  return sim_.free;
}
Clock::time_point SimWorld::now() { return sim_.now; }
void SimWorld::reached(const char* branch) {
  ++branches()[branch];
  sim_.branch = branch;
}
void SimWorld::between(Point p, std::uint64_t share) {
  if (p == Point::kDecided) sim_.deciding(share);
  if (p == Point::kWeighed) sim_.weigh();
  if (p == Point::kAsked) sim_.firstPass();
  sim_.yield();
}

// The waits and steps the service's callers ask with. The waits are theirs; the steps ahead are
// scaled to the simulated disk (some tens of MiB), as the service's 8 MiB upload step would take a
// quarter of it.
constexpr std::chrono::milliseconds kUploadWait = 2s;             // an upload with a length
constexpr std::chrono::milliseconds kDumpWait = 2s;               // a backup's dump, on its worker
constexpr std::chrono::milliseconds kCopyWait = http::SharedCopy::kRoomWait;  // lists, replies in steps
constexpr std::uint64_t kDumpProbe = 64 * kKiB, kDumpPiece = 256 * kKiB, kDumpStep = 4 * kDumpPiece;
constexpr std::uint64_t kFirstRoom = 64 * kKiB;  // a list's first batches, before its read opens

// Asks and waits for the answer as its request would; an upload's or a backup's request ends now and
// then meanwhile (a list's copy is shared by every request of its state, and outlives any one).
bool askAndWait(Simulation& s, const std::shared_ptr<File>& f, std::uint64_t bytes, std::chrono::milliseconds wait,
                bool owed = false) {
  auto a = s.ask(f, bytes, wait, owed);
  const bool ends = f->kind == File::Kind::kUpload || f->kind == File::Kind::kDump;
  while (a->answers == 0 && !s.broken) {
    if (ends && f->live() && s.chance(1)) s.end(f);
    s.yield();
  }
  return a->outcome && *a->outcome && f->live();
}

// Writes `bytes` of what it was granted in a few writes; false where it stopped.
bool writeSome(Simulation& s, const std::shared_ptr<File>& f, std::uint64_t bytes) {
  while (bytes > 0 && f->live() && !s.broken) {
    const std::uint64_t n = std::min<std::uint64_t>(bytes, (1 + s.draw(3)) * bytes / 3 + 1);
    if (!s.write(f, n)) return false;
    bytes -= n;
  }
  return f->live() && !s.broken;
}

// An upload with a length: its room asked whole before its body, waiting as the service does; a
// body shorter than it said gives the rest back when its request settles.
bool upload(Simulation& s, const std::shared_ptr<File>& f, std::uint64_t size) {
  if (!askAndWait(s, f, size, kUploadWait)) return false;
  const std::uint64_t body = s.chance(15) ? size / (2 + s.draw(4)) : size;
  if (!writeSome(s, f, body)) return false;
  s.settle(f);
  // Its request goes on with the file (a restore reads it) for a while, now and then for seconds.
  const auto until = s.now + std::chrono::milliseconds(s.chance(60) ? s.draw(8000) : 0);
  for (std::uint64_t i = s.draw(4); (i > 0 || s.now < until) && !s.broken && !s.winding_down; i = i > 0 ? i - 1 : 0) s.yield();
  return true;
}

// An upload without a length, on the I/O thread, never waiting: each piece of body that passes its
// room takes a step ahead where the disk has it free (a large one, else an eighth of it, never past
// what the body may still bring), and only what the piece needs where it has not.
bool chunked(Simulation& s, const std::shared_ptr<File>& f, std::uint64_t size) {
  const std::uint64_t limit = s.chance(50) ? size : size + s.draw(s.capacity);
  const std::uint64_t ahead = s.capacity / 8;
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t n = std::min((16 + s.draw(256)) * kKiB, size - done);
    if (f->granted - f->written < n) {
      const std::uint64_t need = n - (f->granted - f->written);
      const std::uint64_t left = limit - done - n;
      bool held = false;
      for (const std::uint64_t step : {std::min(ahead, left), std::min(ahead / 8, left)})
        if (!held && step > 0) held = s.take(f, need + step, true);
      if (!held && !s.take(f, need, false)) return false;
    }
    if (!writeSome(s, f, n)) return false;
    done += n;
  }
  s.settle(f);
  return true;
}

// A backup's dump: 64 KiB asked before pg_dump starts, then each piece of its output (256 KiB, the
// last shorter) four pieces ahead where the disk has them free, else the piece asked for; what it
// took ahead and did not write goes back at its end.
bool dump(Simulation& s, const std::shared_ptr<File>& f, std::uint64_t size) {
  if (!askAndWait(s, f, kDumpProbe, kDumpWait)) return false;
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t n = std::min(kDumpPiece, size - done);
    if (f->granted - f->written < n) {
      const std::uint64_t need = n - (f->granted - f->written);
      if (!s.take(f, std::max(need, kDumpStep), true) && !askAndWait(s, f, need, kDumpWait)) return false;
    }
    if (!writeSome(s, f, n)) return false;
    done += n;
  }
  s.settle(f);
  return true;
}

// What a reply made in steps holds ahead of what it wrote: a MiB, or a sixteenth of a large one.
std::uint64_t aheadOf(std::uint64_t end) { return std::max<std::uint64_t>(kMiB, end / 16); }

// The bytes of one step of a copy (a list's or a reply's), put as the copy puts them: what passes its
// room takes room ahead where the disk has it free; the rest waits in memory for the room the step
// asks after it, with the copies' wait (a list promised on a claim it outgrew asks it as owed).
bool copyStep(Simulation& s, const std::shared_ptr<File>& f, std::uint64_t n, std::optional<std::uint64_t> claim,
              bool promised) {
  std::uint64_t left = f->granted - f->written;
  if (n > left) {
    const std::uint64_t end = f->written + n;
    const std::uint64_t ahead = claim ? (*claim > end ? *claim - end : 0) : aheadOf(end);
    s.take(f, n - left + ahead, true);
    left = f->granted - f->written;
  }
  const std::uint64_t now = std::min(n, left);
  if (now > 0 && !writeSome(s, f, now)) return false;
  if (n == now) return true;
  if (!askAndWait(s, f, n - now, kCopyWait, promised)) return false;
  return writeSome(s, f, n - now);
}

// A list's copy: its first batches' room taken where free, else asked; then, most times, its maker
// claims the room the list's rows are estimated at (short of it now and then): once granted, the
// readers' heads go on it, and what the list writes past it is room owed to them. Trimmed when whole.
bool list(Simulation& s, const std::shared_ptr<File>& f, std::uint64_t size) {
  if (!s.take(f, kFirstRoom, true) && !askAndWait(s, f, kFirstRoom, kCopyWait)) return false;
  std::optional<std::uint64_t> claim;
  bool promised = false;
  if (s.chance(70)) {
    claim = std::max<std::uint64_t>(kFirstRoom, size * (30 + s.draw(90)) / 100);
    if (*claim > f->granted - f->written && !askAndWait(s, f, *claim - (f->granted - f->written), kCopyWait))
      return false;
    promised = true;
  }
  const std::uint64_t batch = (64 + s.draw(1024)) * kKiB;
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t n = std::min(batch, size - done);
    if (!copyStep(s, f, n, claim, promised)) return false;
    done += n;
  }
  s.settle(f);
  return true;
}

// A reply made in steps (an export): a copy of its own with one reader, its room taken as it goes.
bool reply(Simulation& s, const std::shared_ptr<File>& f, std::uint64_t size) {
  const std::uint64_t step = (32 + s.draw(512)) * kKiB;
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t n = std::min(step, size - done);
    if (!copyStep(s, f, n, std::nullopt, false)) return false;
    done += n;
  }
  s.settle(f);
  return true;
}

// A client's read of a whole file. Most files are read at a pace that takes some seconds, some
// (a list many people open, a large download) also by readers that take most of a minute or stall
// from their head; now and then a reader of those stops part way, often near its end, and stays so
// (its pace then ages past what the owner looks back at).
Reader newReader(Simulation& s, const File& f) {
  Reader r;
  r.start = s.now;
  r.total = f.written;
  if (f.quick || !s.chance(20)) {
    const double secs = f.quick || s.chance(60) ? 0.3 + static_cast<double>(s.draw(9700)) / 1000
                                                : 10 + static_cast<double>(s.draw(50000)) / 1000;
    r.rate = static_cast<double>(r.total) / secs;
    // A download's one client, more often than a list's, goes away near its end and never comes back.
    if (!f.quick && s.chance(f.kind == File::Kind::kDump ? 50 : 25)) {
      const double at = s.chance(80) ? secs * static_cast<double>(900 + s.draw(95)) / 1000
                                     : secs * static_cast<double>(s.draw(85)) / 100;
      r.stops = s.now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
    }
  }
  r.pace->set_total(r.total);
  r.pace->headed();
  return r;
}

// A writer of uploads, dumps read as downloads, replies in steps, and the newest state's list, one
// at a time (with `lists`, mostly lists).
void writer(Simulation& s, bool lists) {
  while (!s.broken && !s.winding_down) {
    const std::uint64_t kind = lists && s.chance(70) ? 19 : s.draw(20);
    File::Kind k = kind < 5   ? File::Kind::kUpload
                   : kind < 7 ? File::Kind::kChunked
                   : kind < 11 ? File::Kind::kDump
                   : kind < 13 ? File::Kind::kReply
                               : File::Kind::kList;
    // A new state of the archive: the newest list is superseded, and a list of the new one made. Only
    // while no call of the owner's is under way, so that what it was told of its files holds.
    if (k == File::Kind::kList && s.in_owner > 0) k = File::Kind::kUpload;
    // Most of them small beside the disk, so that an ask often needs more than one file's room.
    std::uint64_t size = (64 + s.draw(s.capacity / kKiB / (s.chance(70) ? 16 : 2))) * kKiB;
    // Now and then more than the folder could ever hold.
    if ((k == File::Kind::kUpload || k == File::Kind::kChunked) && s.chance(6))
      size = s.capacity / 2 + s.draw(s.capacity);
    if (k == File::Kind::kList)
      for (auto& f : s.files)
        if (f->kind == File::Kind::kList) f->superseded = true;
    auto f = s.make(k);
    if (k == File::Kind::kList) s.may_go(f);
    bool whole = false;
    switch (k) {
      case File::Kind::kUpload: whole = upload(s, f, size); break;
      case File::Kind::kChunked: whole = chunked(s, f, size); break;
      case File::Kind::kDump: whole = dump(s, f, size); break;
      case File::Kind::kReply: whole = reply(s, f, size); break;
      case File::Kind::kList: whole = list(s, f, size); break;
    }
    if (!whole || k == File::Kind::kUpload || k == File::Kind::kChunked) {
      s.end(f);
      s.yield();
      continue;
    }
    f->state = File::State::kWhole;
    f->quick = s.chance(50);
    if (k == File::Kind::kDump || k == File::Kind::kReply) {
      // A dump goes as a download, which may go for room while it is read; a reply's file is its
      // one reader's, and goes when it is read.
      if (k == File::Kind::kDump) s.may_go(f);
      s.yield();
      if (!f->live()) continue;
      f->readers.push_back(newReader(s, *f));
    }
    s.yield();
  }
}

// A backup downloaded at the start by a client that goes away near its end, and a writer that
// comes once that has stood for longer than a pace looks back, asking for more room than the disk
// has free: what it takes then shows whether a reader that took nothing lately is told apart from
// one about to finish.
void latecomer(Simulation& s) {
  auto backup = s.make(File::Kind::kDump);
  if (dump(s, backup, (256 + s.draw(s.capacity / kKiB / 4)) * kKiB) && backup->live()) {
    backup->state = File::State::kWhole;
    s.may_go(backup);
    Reader r;
    r.start = s.now;
    r.total = backup->written;
    const double secs = 1 + static_cast<double>(s.draw(4000)) / 1000;
    r.rate = static_cast<double>(r.total) / secs;
    r.stops = s.now + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(secs * static_cast<double>(950 + s.draw(48)) / 1000));
    r.pace->set_total(r.total);
    r.pace->headed();
    backup->readers.push_back(std::move(r));
  }
  const Clock::time_point from = s.now + ReaderPace::kLately + std::chrono::seconds(5 + s.draw(10));
  while (!s.broken && !s.winding_down && s.now < from) s.yield();
  while (!s.broken && !s.winding_down) {
    const bool upload = s.chance(50);
    auto f = s.make(upload ? File::Kind::kUpload : File::Kind::kReply);
    const std::int64_t free_now = s.roomNow(s.room->books());
    const std::uint64_t size =
        std::max<std::int64_t>(64 * kKiB, free_now + static_cast<std::int64_t>(backup->granted / (1 + s.draw(3))));
    if (askAndWait(s, f, size, upload ? kUploadWait : kCopyWait)) writeSome(s, f, size);
    s.end(f);
    s.yield();
  }
}

// Clients reading the copies of the list at their own paces (a download has its one reader): some stall from the start, some stop
// part way (breaking the pace the owner learnt), stalled ones give up now and then. And another
// program on the same disk, which takes room and gives it back, and a disk whose room cannot be read.
void readers(Simulation& s) {
  while (!s.broken && !s.winding_down) {
    std::vector<std::shared_ptr<File>> whole;
    for (auto& f : s.files)
      if (f->state == File::State::kWhole && f->kind == File::Kind::kList)
        whole.push_back(f);
    if (!whole.empty()) {
      auto& f = whole[s.draw(whole.size())];
      f->readers.push_back(newReader(s, *f));
      // A stalled reader gives up now and then.
      if (s.chance(8) && std::erase_if(f->readers, [](const Reader& x) { return !x.end(); }) > 0) f->dropped = s.now;
    }
    if (s.chance(2)) {
      if (s.outside > 0) {
        s.note("another program gives back " + std::to_string(s.outside));
        s.free += std::exchange(s.outside, 0);
      } else {
        const std::uint64_t n = std::min(s.free, 64 * kKiB + s.draw(s.capacity / 4));
        s.note("another program takes " + std::to_string(n));
        s.outside = n;
        s.free -= n;
        s.disturbed = s.now;
      }
    }
    if (s.chance(1)) s.unreadable = 1;
    s.yield();
  }
}

// The world's time: readers whose time came are done, and a download whose readers are all done is
// removed, before the owner looks; the owner looks at least every kLookAgain, now and then late.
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
        std::erase_if(f->readers, [&](const Reader& r) {
          const auto end = r.end();
          return end && *end <= s.now;
        });
        if ((f->kind == File::Kind::kDump || f->kind == File::Kind::kReply) && f->readers.empty() &&
            f->state == File::State::kWhole) {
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
      // A look that cut nothing let no other actor run after it read the disk: what it left in line
      // is held against the world as it stands.
      if (!s.cutting_now.contains(s.running) && !s.broken) s.afterLook();
      s.cutting_now.erase(s.running);
      s.last_look = s.now;
      looked = true;
      // The first in line, looked at before its wait ran out, with no older state's list being
      // written and no other writer at work (room the owner counts on coming at a time nobody knows).
      for (const auto& a : s.asks)
        if (a->answers == 0) {
          bool writing = false;
          for (const auto& f : s.files)
            if (f != a->file && f->live() && f->granted > 0 &&
                ((f->kind == File::Kind::kList && f->superseded && f->state == File::State::kWriting) ||
                 !f->going))
              writing = true;
          if (a->queued && !writing && s.now < a->asked_at + a->wait) a->head = true;
          break;
        }
      // (f): nobody left in line past its wait and one look more.
      for (const auto& a : s.asks)
        if (a->queued && a->answers == 0 && s.now >= a->asked_at + a->wait + TempRoom::kLookAgain)
          s.fail("(f) ask " + std::to_string(a->id) + " (" + std::to_string(a->bytes) + " bytes, file " +
                 std::to_string(a->file->id) + ") is still in line after its wait and a look");
    } else {
      if (s.winding_down && !waiting && s.active == 1) return;
      // Mostly within a look; now and then a look come late; with nobody waiting, time moves on faster.
      const auto step = s.chance(waiting ? 4 : 25) ? std::chrono::milliseconds(250 + s.draw(waiting ? 1750 : 4000))
                                                    : std::chrono::milliseconds(1 + s.draw(TempRoom::kLookAgain.count()));
      s.advance(step);
      looked = false;
    }
    if (++s.steps, s.now - s.began >= s.length && !s.winding_down) {
      s.winding_down = true;
      s.note("winding down");
    }
    s.yield();
  }
}

// Every share goes: the books must be empty and the disk as it began.
void windUp(Simulation& s) {
  for (auto& a : s.asks)
    if (a->answers == 0) s.fail("(f) ask " + std::to_string(a->id) + " was never answered");
  s.free += std::exchange(s.outside, 0);
  s.unreadable = 0;
  for (auto& f : s.files) {
    if (f->share) f->share.reset();
    f->readers.clear();
    if (f->live()) s.free += f->written, f->written = 0;
    f->state = File::State::kGone;
  }
  s.by_share.clear();
  s.alone = true;
  s.room->look();
  const TempRoom::Books left = s.room->books();
  if (!left.shares.empty() || !left.waiting.empty())
    s.fail("(g) every share has gone, and the books hold " + std::to_string(left.shares.size()) + " shares and " +
           std::to_string(left.waiting.size()) + " askers");
  if (s.free != s.capacity) s.fail("(g) the disk did not come back as it began");
}

// Runs one schedule; the rule it broke with the steps before it, or nothing. A schedule that stops
// moving (an owner that holds its caller for ever) is reported with its seed and ends the program.
std::optional<std::string> runSchedule(std::uint64_t seed) {
  Simulation s(seed);
  // One writer makes mostly lists, so that lists are often made side by side, and owe their readers
  // room together.
  const auto some = [](Simulation& s) { writer(s, false); };
  const auto lists = [](Simulation& s) { writer(s, true); };
  std::vector<std::function<void(Simulation&)>> roles = {clock, some, some, lists, readers};
  if (s.chance(50)) roles.push_back(some);
  if (s.chance(50)) roles.push_back(latecomer);
  std::vector<std::thread> threads;
  std::vector<int> slots;
  for (std::size_t i = 0; i < roles.size(); ++i) slots.push_back(s.baton.join());
  s.active = static_cast<int>(roles.size());
  std::mutex watch_mu;
  std::condition_variable watch_cv;
  bool over = false;
  std::thread watch([&] {
    std::unique_lock lock(watch_mu);
    for (std::uint64_t seen = stepsTaken.load();;) {
      if (watch_cv.wait_for(lock, 30s, [&] { return over; })) return;
      if (stepsTaken.load() == seen) {
        std::fprintf(stderr, "seed %llu: (f) the schedule stopped moving: a call of the owner's never returned\n"
                             "replay it: KIVO_ROOM_SEED=%llu\n", static_cast<unsigned long long>(seed),
                     static_cast<unsigned long long>(seed));
        std::_Exit(1);
      }
      seen = stepsTaken.load();
    }
  });
  for (std::size_t i = 0; i < roles.size(); ++i)
    threads.emplace_back([&s, role = roles[i], self = slots[i]] {
      s.baton.wait_turn(self);
      s.running = self;
      // An owner that throws (a function it was given called twice, or once moved away) fails the
      // schedule rather than the program.
      try {
        role(s);
      } catch (const std::exception& e) {
        s.fail(std::string("(f) a call of the owner's threw: ") + e.what());
      }
      --s.active;
      s.baton.leave(self);
    });
  s.baton.begin();
  for (auto& t : threads) t.join();
  // The last look runs under the watch too: an asker left in line with nobody to answer it hangs
  // here, not after.
  if (!s.broken) {
    try {
      windUp(s);
    } catch (const std::exception& e) {
      s.fail(std::string("(f) the owner's last look threw: ") + e.what());
    }
  }
  {
    std::lock_guard lock(watch_mu);
    over = true;
  }
  watch_cv.notify_all();
  watch.join();
  if (!s.broken) return std::nullopt;
  std::string out = "seed " + std::to_string(seed) + " (disk " + std::to_string(s.capacity) + " bytes): " + *s.broken +
                    "\nreplay it: KIVO_ROOM_SEED=" + std::to_string(seed) + "\nits last steps:\n";
  for (const auto& line : s.trail) out += "  " + line + "\n";
  return out;
}

struct Range {
  std::uint64_t first = 1, last = 200;
  bool short_run = true;
};

Range seedRange() {
  if (const char* one = std::getenv("KIVO_ROOM_SEED")) {
    const std::uint64_t s = std::strtoull(one, nullptr, 10);
    return {s, s, false};
  }
  if (const char* range = std::getenv("KIVO_ROOM_SEEDS")) {
    std::string r(range);
    const auto dash = r.find('-');
    if (dash != std::string::npos)
      return {std::strtoull(r.substr(0, dash).c_str(), nullptr, 10), std::strtoull(r.substr(dash + 1).c_str(), nullptr, 10),
              false};
  }
  return {};
}

TEST(RoomSimulation, EverySeededScheduleKeepsTheOwnersRules) {
  const Range range = seedRange();
  std::uint64_t failed = 0;
  std::string firstFailure;
  std::map<std::string, std::uint64_t> byRule;  // the rule each failing schedule broke first
  branches().clear();
  for (std::uint64_t seed = range.first; seed <= range.last; ++seed)
    if (auto broken = runSchedule(seed)) {
      if (failed++ == 0) firstFailure = *broken;
      if (failed <= 20) std::cout << broken->substr(0, broken->find('\n')) << "\n";
      const auto rule = broken->find(": (");
      ++byRule[rule == std::string::npos ? "?" : broken->substr(rule + 2, broken->find(')', rule) - rule - 1)];
    }
  std::cout << "schedules " << range.first << "-" << range.last << ": " << (range.last - range.first + 1) << " run, "
            << failed << " failing";
  for (const auto& [rule, n] : byRule) std::cout << "; " << rule << " " << n;
  std::cout << "\nthe owner's branches taken:\n";
  for (const auto& [branch, n] : branches()) std::cout << "  " << n << "\t" << branch << "\n";
  EXPECT_EQ(failed, 0u) << firstFailure;
  // Every way the owner refuses is taken by some schedule of the short run, so that each is checked,
  // and so is the wait of room owed to readers that nothing in sight frees yet ((q)).
  // (The room cut for an asker not coming back is not among them: a file given up gives its room
  // back before its give_up returns, so only a caller breaking that would take it. Nor is a wait
  // running out: an asker whose room cannot come in time is answered at once, which leaves that
  // refusal to an asker behind the head whose wait ends first, rare enough for the long run.)
  if (range.short_run) {
    for (const char* branch :
         {"refused: its file had gone", "refused: the disk's free room could not be read",
          "refused: no free room for a step ahead", "refused 507: the folder could never hold it",
          "refused 503: it may go itself", "refused 503: it cannot wait",
          "refused 503: its room cannot come within its wait", "waits: for writers at work to give room back"}) {
      EXPECT_GT(branches()[branch], 0u) << "no schedule of the short run took the owner's branch \"" << branch << "\"";
    }
  }
}

}  // namespace
}  // namespace kivo::server
