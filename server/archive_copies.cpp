#include "server/archive_copies.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "backend/store/quotations/quotation_archive.h"
#include "server/errors.h"
#include "server/quotation_rows.h"
#include "server/temp_room.h"
#include "server/tools.h"

namespace kivo::server {

namespace {

std::atomic<std::uint64_t> readsMade{0};

// What a list's first batches take, asked for before its read is opened.
constexpr std::uint64_t kFirstRoom = 64 * 1024;
constexpr double kPlainRowGuess = 512, kGzipRowGuess = 64;

const std::string kGivenUpForRoom =
    "the temporary folder's disk was full, and its list, of an older state of the archive, was given up for the "
    "room a newer state's list, a backup or an upload needed: of the files that could go, it was the one its readers "
    "would have held longest";

// Whether c is p, without taking a reference to it: under the lock, a reference taken and dropped
// could be a copy's last, and letting go of a copy is its readers' business, not the lock's.
template <class P>
bool is(const std::weak_ptr<http::SharedCopy>& c, const P& p) {
  return !c.owner_before(p) && !p.owner_before(c);
}

}  // namespace

// One read of the list into one copy: what it reads with, its turn among the reads, and what it
// lets go of when it ends (its producer holds it, and drops it after the last batch or a failure).
struct ArchiveListCopies::Read {
  Read(store::Store s, store::Context c, std::weak_ptr<ArchiveListCopies> o)
      : store(std::move(s)), ctx(std::move(c)), owner(std::move(o)) {}

  const store::Store store;
  const store::Context ctx;
  const std::weak_ptr<ArchiveListCopies> owner;
  const std::chrono::steady_clock::time_point asked_at = std::chrono::steady_clock::now();
  std::unique_ptr<store::QuotationListReader> reader;
  QuotationListWriter list;
  std::shared_ptr<void> turn;  // gives the turn back when the read ends
  // The rows it read, for what the next copy asks for; its turn's end hands it over.
  std::shared_ptr<std::atomic<std::int64_t>> rows = std::make_shared<std::atomic<std::int64_t>>(0);
  // The copy this one took the place of as the newest: freeing its files (some tens of MiB, when
  // nobody reads it) waits for the end of this read rather than holding up its first bytes.
  std::shared_ptr<void> replaced;
  // The state it shows, once its snapshot is open; only its producer reads and writes it.
  std::optional<std::int64_t> state;
  bool begun = false;

  // The wait for a turn is charged to the database budget of the request that asked first, as a
  // wait for the database would be; a read that begins with nothing left of it is refused. A folder
  // with no room at all refuses before a read is opened: its first batches' room is granted before
  // it opens, at once where the disk has it free, else in a step of its own. True when the read
  // may open in this step.
  Result<bool> begin(http::SharedCopy& c) {
    if (store::Budget* budget = ctx.budget.get()) {
      budget->spend(std::chrono::steady_clock::now() - asked_at);
      if (budget->left() <= std::chrono::steady_clock::duration::zero())
        return fail(wrap_detail(ErrBusy, "every archive list read was taken by other states of the archive"));
    }
    return c.reserve_first(kFirstRoom);
  }
  // Its room is asked for once, by the one read every reader of its state shares, and before any
  // byte is written; a refusal answers them all before their heads.
  Result<void> open(http::SharedCopy& c) {
    reader = TRY(store::QuotationListReader::Open(store, ctx));
    readsMade.fetch_add(1);
    state = reader->state();
    rows->store(reader->rows());
    c.set_validator(Validator(*state));
    auto o = owner.lock();
    if (!o) return {};
    replaced = o->opened(c.shared_from_this(), *state);
    if (const std::uint64_t room = o->plan(reader->rows())) c.claim(room);
    return {};
  }
};

std::shared_ptr<ArchiveListCopies> ArchiveListCopies::Make(std::uint64_t reads) {
  return std::shared_ptr<ArchiveListCopies>(new ArchiveListCopies(std::max<std::uint64_t>(1, reads)));
}

std::shared_ptr<http::SharedCopy> ArchiveListCopies::served(std::int64_t state, Held& held) {
  if (newest_ && !newest_->given_up() && newest_state_ >= state) return newest_;
  for (const Copy& o : opening_)
    if (o.state >= state) {
      // Kept by the caller past the lock: a reference taken here may be a copy's last.
      auto c = held.emplace_back(o.copy.lock());
      if (c && !c->given_up()) return c;
    }
  if (waiting_) {
    waiting_state_ = std::max(waiting_state_, state);
    return waiting_;
  }
  return nullptr;
}

std::shared_ptr<http::SharedCopy> ArchiveListCopies::Serving(std::int64_t state) {
  Held held;
  std::lock_guard lock(mu_);
  return served(state, held);
}

// What a row took in the last whole copy, times the rows now, and a little more: a list that grew
// is asked for as grown, and its readers are promised their list. With nothing to go by (the first
// list after a start) nothing is promised: the copy grows as it is written, and its readers' heads
// wait for it whole.
std::uint64_t ArchiveListCopies::plan(std::int64_t rows) {
  http::SharedCopy::Size took;
  std::int64_t took_rows = 0;
  {
    std::lock_guard lock(mu_);
    took = took_;
    took_rows = took_rows_;
  }
  if (!took.whole) return 0;
  // An empty archive's list tells nothing of a row: a generous guess stands for it (a row of a
  // company's list takes some 225 bytes as it is, 17 gzipped).
  const double guess = took.gzipped ? kGzipRowGuess : kPlainRowGuess;
  const double per_row = took_rows > 0 ? static_cast<double>(took.bytes) / static_cast<double>(took_rows) : guess;
  const auto grown = static_cast<std::uint64_t>(per_row * static_cast<double>(std::max<std::int64_t>(rows, 0)));
  return grown + grown / 16 + (std::uint64_t{8} << 10);
}

void ArchiveListCopies::learn(const http::SharedCopy& copy, std::int64_t rows) {
  const http::SharedCopy::Size took = copy.size();
  std::lock_guard lock(mu_);
  // Only a whole copy tells what a row takes: one cut short tells nothing of the rest.
  if (!took.whole) return;
  took_ = took;
  took_rows_ = rows;
}

// Whether copy may go for room: it is not the newest, or a newer state's copy is being made.
bool ArchiveListCopies::superseded(const http::SharedCopy* copy) {
  std::lock_guard lock(mu_);
  return newest_.get() != copy || newest_superseded_;
}

Result<std::shared_ptr<http::SharedCopy>> ArchiveListCopies::Current(const store::Store& store,
                                                                    const store::Context& ctx, std::int64_t state) {
  Held held;
  {
    std::lock_guard lock(mu_);
    if (auto c = served(state, held)) return c;
    // The archive moved past the newest copy: the copy about to be made supersedes it, and it may go
    // for room as any older state's copy may.
    if (newest_ && newest_state_ < state) newest_superseded_ = true;
  }
  // The copy is registered before it asks for any room, so every request of its state shares it
  // and its one request for room; its files hold none until its read asks (Read::open).
  // A request that spent its database budget may still wait for readers about to finish rather
  // than cut one: waiting costs it a worker-free producer step, cutting costs a reader its list.
  const auto wait = std::max(http::SharedCopy::kRoomWait,
                             ctx.budget ? std::chrono::duration_cast<std::chrono::milliseconds>(ctx.budget->left())
                                        : std::chrono::milliseconds(0));
  auto read = std::make_shared<Read>(store, ctx, weak_from_this());
  auto made = http::SharedCopy::Make(
      [read](ReplyWriter& out) -> Result<bool> {
        auto& copy = static_cast<http::SharedCopy&>(out);
        // The read opens once its first room is granted, and asks for its whole room before its
        // first batch.
        if (!std::exchange(read->begun, true) && !TRY(read->begin(copy))) return true;
        if (!read->reader) {
          TRY(read->open(copy));
          return true;
        }
        return read->list.WriteBatch(*read->reader, out);
      },
      true, std::nullopt, TempRoom::Folder().share(), wait);
  if (!made)
    return fail(FolderFailure(kTempFolder, made.error(), "make the archive list's file in the temporary folder " + TempRoot()));
  std::shared_ptr<http::SharedCopy> copy = *made;
  Turn go;
  copy->may_go([owner = weak_from_this(), c = copy.get()] {
    auto o = owner.lock();
    return !o || o->superseded(c);
  }, "copies of the archive list", kGivenUpForRoom);
  copy->hold();
  {
    std::lock_guard lock(mu_);
    // Another request made one meanwhile: this one goes unused, before anything was read.
    if (auto c = served(state, held)) return c;
    waiting_ = copy;
    waiting_read_ = read;
    waiting_state_ = state;
    go = take_turn();
  }
  start(std::move(go));
  return copy;
}

// Under mu_: the read waiting takes a turn if one is free, and is no longer shared by every state.
ArchiveListCopies::Turn ArchiveListCopies::take_turn() {
  if (!waiting_ || reading_ >= most_reads_) return {};
  ++reading_;
  opening_.push_back({waiting_state_, waiting_});
  // The waiting copy's producer holds its read: both live while waiting_ does.
  return {std::exchange(waiting_, nullptr), std::exchange(waiting_read_, nullptr)};
}

// Outside mu_: the read holds its turn until it ends, and its producer begins.
void ArchiveListCopies::start(Turn go) {
  if (!go.copy) return;
  go.read->turn = std::shared_ptr<void>(
      nullptr, [owner = weak_from_this(), copy = std::weak_ptr<http::SharedCopy>(go.copy), rows = go.read->rows](void*) {
        if (auto o = owner.lock()) o->read_ended(copy, rows->load());
      });
  go.copy->release();
}

void ArchiveListCopies::read_ended(const std::weak_ptr<http::SharedCopy>& copy, std::int64_t rows) {
  if (auto ended = copy.lock()) learn(*ended, rows);
  Turn go;
  {
    std::lock_guard lock(mu_);
    --reading_;
    std::erase_if(opening_, [&](const Copy& o) { return o.copy.expired() || is(o.copy, copy); });
    go = take_turn();
  }
  start(std::move(go));
}

// The newest state's copy is kept; the copies of the states before it only by their readers, for
// as long as they read, and the folder's owner gives them up when room is needed (they may go).
std::shared_ptr<void> ArchiveListCopies::opened(const std::shared_ptr<http::SharedCopy>& copy, std::int64_t state) {
  std::shared_ptr<http::SharedCopy> replaced;
  {
    std::lock_guard lock(mu_);
    std::erase_if(opening_, [&](const Copy& o) { return o.copy.expired() || is(o.copy, copy); });
    // A read that was overtaken by a newer one while it opened is an older state's from the start:
    // its readers asked for an older state and keep it, while no other needs its room.
    if (!newest_ || state >= newest_state_) {
      replaced = std::exchange(newest_, copy);
      newest_state_ = state;
      newest_superseded_ = false;
    }
  }
  return replaced;
}

std::string ArchiveListCopies::Validator(std::int64_t state) { return "W/\"" + std::to_string(state) + "\""; }

std::uint64_t ArchiveListCopies::ReadsForTesting() { return readsMade.load(); }

}  // namespace kivo::server
