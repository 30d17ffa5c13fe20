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

const std::string kGivenUpForRoom =
    "the temporary folder's disk was full, and its list, of an older state of the archive, was given up for the "
    "room a newer state's list, a backup or an upload needed";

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
  std::weak_ptr<http::SharedCopy> copy;
  const std::chrono::steady_clock::time_point asked_at = std::chrono::steady_clock::now();
  std::unique_ptr<store::QuotationListReader> reader;
  QuotationListWriter list;
  std::shared_ptr<void> turn;  // gives the turn back when the read ends
  // The copy this one took the place of as the newest: freeing its files (some tens of MiB, when
  // nobody reads it) waits for the end of this read rather than holding up its first bytes.
  std::shared_ptr<void> replaced;
  // The state it shows, once its snapshot is open; only its producer reads and writes it.
  std::optional<std::int64_t> state;

  // The wait for a turn is charged to the database budget of the request that asked first, as a
  // wait for the database would be; a read that begins with nothing left of it is refused.
  Result<void> open() {
    if (store::Budget* budget = ctx.budget.get()) {
      budget->spend(std::chrono::steady_clock::now() - asked_at);
      if (budget->left() <= std::chrono::steady_clock::duration::zero())
        return fail(wrap_detail(ErrBusy, "every archive list read was taken by other states of the archive"));
    }
    reader = TRY(store::QuotationListReader::Open(store, ctx));
    readsMade.fetch_add(1);
    state = reader->state();
    if (auto o = owner.lock())
      if (auto c = copy.lock()) replaced = o->opened(c, *state);
    return {};
  }
};

std::shared_ptr<ArchiveListCopies> ArchiveListCopies::Make(std::uint64_t reads) {
  return std::shared_ptr<ArchiveListCopies>(new ArchiveListCopies(std::max<std::uint64_t>(1, reads)));
}

std::shared_ptr<http::SharedCopy> ArchiveListCopies::served(std::int64_t state) {
  if (newest_ && !newest_->given_up() && newest_state_ >= state) return newest_;
  for (const Copy& o : opening_)
    if (o.state >= state)
      if (auto c = o.copy.lock(); c && !c->given_up()) return c;
  if (waiting_ && !waiting_->given_up()) {
    waiting_state_ = std::max(waiting_state_, state);
    return waiting_;
  }
  return nullptr;
}

std::shared_ptr<http::SharedCopy> ArchiveListCopies::Serving(std::int64_t state) {
  std::lock_guard lock(mu_);
  return served(state);
}

// Somewhat more than the last copy took: an archive grows between two states. Room is reserved for
// both forms where the disk has it, else for the gzip form alone, whose readers are then promised
// their list; the plain form is made too, unpromised, in case the archive shrank.
http::SharedCopy::Room ArchiveListCopies::plan(std::shared_ptr<RoomShare> share) {
  http::SharedCopy::Size plain, gzip;
  {
    std::lock_guard lock(mu_);
    plain = took_plain_;
    gzip = took_gzip_;
  }
  const auto ahead = [](std::uint64_t bytes) { return bytes + bytes / 16 + (std::uint64_t{64} << 10); };
  http::SharedCopy::Room room{std::move(share)};
  room.plain_promised = room.gzip_promised = false;
  if (plain.bytes == 0) return room;  // nothing to go by yet
  TempRoom& folder = TempRoom::Folder();
  const std::uint64_t both = ahead(plain.bytes) + (gzip.bytes ? ahead(gzip.bytes) : 0);
  if (folder.could_hold(*room.share, both)) {
    room.plain = ahead(plain.bytes);
    room.gzip = gzip.bytes ? ahead(gzip.bytes) : 0;
    room.plain_promised = plain.whole;
    room.gzip_promised = gzip.whole;
  } else if (gzip.whole && folder.could_hold(*room.share, ahead(gzip.bytes))) {
    room.gzip = ahead(gzip.bytes);
    room.gzip_promised = true;
  }
  return room;
}

void ArchiveListCopies::learn(const http::SharedCopy& copy) {
  const http::SharedCopy::Size plain = copy.size(false), gzip = copy.size(true);
  const auto update = [](http::SharedCopy::Size& took, const http::SharedCopy::Size& now) {
    if (now.whole) took = now;
    else if (now.bytes > took.bytes) took = {now.bytes, false};
  };
  std::lock_guard lock(mu_);
  update(took_plain_, plain);
  update(took_gzip_, gzip);
}

Result<std::shared_ptr<http::SharedCopy>> ArchiveListCopies::Current(const store::Store& store,
                                                                    const store::Context& ctx,
                                                                    const std::string& holder, std::int64_t* seen) {
  const std::int64_t state = TRY(store::ReadArchiveState(store, ctx));
  if (seen) *seen = state;
  {
    std::lock_guard lock(mu_);
    if (auto c = served(state)) return c;
    // The archive moved past the newest copy: the copy about to be made supersedes it, and it may go
    // for room as any older state's copy may.
    if (newest_ && newest_state_ < state) newest_->room()->may_go(true);
  }
  // The copy's files come first: a folder with no room refuses before a read is opened. What the
  // copy holds of the folder is its readers'; it is given up by the folder's owner when it may go.
  auto cell = std::make_shared<std::weak_ptr<http::SharedCopy>>();
  auto share = TempRoom::Folder().copy(
      holder,
      [cell](std::vector<std::string>& accounts) {
        if (auto c = cell->lock()) c->readers(accounts);
      },
      [cell] {
        if (auto c = cell->lock()) c->retire({kGivenUpForRoom, std::nullopt, ENOSPC});
      });
  auto read = std::make_shared<Read>(store, ctx, weak_from_this());
  auto made = http::SharedCopy::Make(
      [read](ReplyWriter& out) -> Result<bool> {
        if (!read->reader) TRY(read->open());
        return read->list.WriteBatch(*read->reader, out);
      },
      true, std::nullopt, plan(std::move(share)));
  if (!made)
    return fail(FolderFailure(kTempFolder, made.error(), "make the archive list's file in the temporary folder " + TempRoot()));
  std::shared_ptr<http::SharedCopy> copy = *made, go;
  *cell = copy;
  read->copy = copy;
  copy->hold();
  {
    std::lock_guard lock(mu_);
    // Another request made one meanwhile: this one goes unused, before anything was read.
    if (auto c = served(state)) return c;
    waiting_ = copy;
    waiting_read_ = read;
    waiting_state_ = state;
    go = take_turn();
  }
  if (go) go->release();
  return copy;
}

// Under mu_: the read waiting takes a turn if one is free, and is no longer shared by every state.
std::shared_ptr<http::SharedCopy> ArchiveListCopies::take_turn() {
  if (!waiting_ || reading_ >= most_reads_) return nullptr;
  auto read = waiting_read_.lock();
  if (!read) {
    waiting_.reset();
    return nullptr;
  }
  ++reading_;
  read->turn = std::shared_ptr<void>(
      nullptr, [owner = weak_from_this(), copy = std::weak_ptr<http::SharedCopy>(waiting_)](void*) {
        if (auto o = owner.lock()) o->read_ended(copy);
      });
  opening_.push_back({waiting_state_, waiting_});
  waiting_read_.reset();
  return std::exchange(waiting_, nullptr);
}

void ArchiveListCopies::read_ended(const std::weak_ptr<http::SharedCopy>& copy) {
  if (auto ended = copy.lock()) learn(*ended);
  std::shared_ptr<http::SharedCopy> go;
  {
    std::lock_guard lock(mu_);
    --reading_;
    std::erase_if(opening_, [&](const Copy& o) { return o.copy.expired() || is(o.copy, copy); });
    go = take_turn();
  }
  if (go) go->release();
}

// The newest state's copy is kept; the copies of the states before it only by their readers, for
// as long as they read, and the folder's owner gives them up when room is needed (they may go).
std::shared_ptr<void> ArchiveListCopies::opened(const std::shared_ptr<http::SharedCopy>& copy, std::int64_t state) {
  std::shared_ptr<http::SharedCopy> replaced;
  {
    std::lock_guard lock(mu_);
    std::erase_if(opening_, [&](const Copy& o) { return o.copy.expired() || is(o.copy, copy); });
    copy->room()->set_state(state);
    if (!newest_ || state >= newest_state_) {
      if (newest_) newest_->room()->may_go(true);
      replaced = std::exchange(newest_, copy);
      newest_state_ = state;
    } else {
      // A read that was overtaken by a newer one while it opened: its readers asked for an older
      // state and keep it, while no other needs its room.
      copy->room()->may_go(true);
    }
  }
  return replaced;
}

std::uint64_t ArchiveListCopies::ReadsForTesting() { return readsMade.load(); }

}  // namespace kivo::server
