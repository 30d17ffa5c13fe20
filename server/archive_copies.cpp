#include "server/archive_copies.h"

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "backend/store/quotations/quotation_archive.h"
#include "server/errors.h"
#include "server/quotation_rows.h"
#include "server/tools.h"

namespace kivo::server {

namespace {

std::atomic<std::uint64_t> readsMade{0};
std::atomic<std::uint64_t> readsBegun{0};

std::string supersededReason() {
  return "its list was superseded by " + std::to_string(ArchiveListCopies::kKeptStates) +
         " newer states of the archive while its client read it";
}

}  // namespace

// A read being opened for a state: its outcome, which the requests that came meanwhile share.
struct ArchiveListCopies::Opening {
  std::int64_t asked = 0;
  std::mutex mu;
  std::condition_variable opened;
  bool done = false;
  Result<std::shared_ptr<http::SharedCopy>> result = fail("the archive list's read was not opened");
};

ArchiveListCopies::ArchiveListCopies(std::uint64_t reads, std::size_t waiting)
    : reads_(std::make_shared<FairShare>(reads, FairShare::Parts{1, 0}, waiting)) {}

Result<std::shared_ptr<http::SharedCopy>> ArchiveListCopies::Current(const store::Store& store,
                                                                    const store::Context& ctx,
                                                                    std::shared_ptr<void>* replaced) {
  const std::int64_t state = TRY(store::ReadArchiveState(store, ctx));
  std::shared_ptr<Opening> waited, mine;
  {
    std::lock_guard lock(mu_);
    // A copy whose read broke off is never served again: the next request reads anew.
    if (newest_ && newest_state_ >= state && !newest_->given_up()) return newest_;
    if (opening_ && opening_->asked >= state) {
      waited = opening_;
    } else {
      mine = opening_ = std::make_shared<Opening>();
      mine->asked = state;
    }
  }
  if (mine) {
    Result<std::shared_ptr<http::SharedCopy>> made = read(store, ctx, replaced);
    {
      std::lock_guard lock(mu_);
      if (opening_ == mine) opening_.reset();
    }
    {
      std::lock_guard lock(mine->mu);
      mine->result = made;
      mine->done = true;
    }
    mine->opened.notify_all();
    return made;
  }
  // The read being opened answers within one round trip and a batch; the wait is charged to this
  // request's database budget as a wait for the database would be.
  store::Budget* budget = ctx.budget.get();
  const auto began = std::chrono::steady_clock::now();
  const auto deadline = began + (budget != nullptr ? budget->left() : std::chrono::steady_clock::duration{});
  std::unique_lock lock(waited->mu);
  const bool opened = waited->opened.wait_until(lock, deadline, [&] { return waited->done; });
  if (budget != nullptr) budget->spend(std::chrono::steady_clock::now() - began);
  if (!opened) return fail(wrap_detail(ErrBusy, "the archive list's read for this state did not open in time"));
  return waited->result;
}

Result<std::shared_ptr<http::SharedCopy>> ArchiveListCopies::read(const store::Store& store,
                                                                 const store::Context& ctx,
                                                                 std::shared_ptr<void>* replaced) {
  // Given back when the copy's producer ends: after the last batch, at the database's pace, never
  // its readers'.
  // Each read is a holder of its own: reads wait for each other in the order they came, and none
  // is told that "its" part is taken.
  std::shared_ptr<void> slot =
      FairShare::HoldWithinBudget(reads_, "archive list read " + std::to_string(readsBegun.fetch_add(1)), ctx.budget.get());
  if (!slot) return fail(wrap_detail(ErrBusy, "every archive list read is taken by other states of the archive"));
  std::shared_ptr<store::QuotationListReader> reader = TRY(store::QuotationListReader::Open(store, ctx));
  const std::int64_t shown = reader->state();
  auto made = http::SharedCopy::Make(
      [reader, slot, list = std::make_shared<QuotationListWriter>()](ReplyWriter& out) {
        return list->WriteBatch(*reader, out);
      },
      true);
  if (!made)
    return fail(FolderFailure(kTempFolder, made.error(), "make the archive list's file in the temporary folder " + TempRoot()));
  readsMade.fetch_add(1);
  *replaced = keep(shown, *made);
  return *made;
}

// The newest state's copy is kept; the copies of the states before it only by their readers, and a
// copy that kKeptStates newer ones have superseded (copies read since, whether or not anyone still
// reads them) is given up, its readers cut.
std::shared_ptr<void> ArchiveListCopies::keep(std::int64_t state, const std::shared_ptr<http::SharedCopy>& copy) {
  std::vector<std::shared_ptr<http::SharedCopy>> retired;
  std::shared_ptr<void> replaced;
  {
    std::lock_guard lock(mu_);
    const std::uint64_t made = ++made_;
    if (!newest_ || state >= newest_state_) {
      if (newest_) older_.push_front({newest_made_, newest_});
      replaced = std::exchange(newest_, copy);
      newest_state_ = state;
      newest_made_ = made;
    } else {
      // A read that was overtaken by a newer one while it opened: its readers asked for an older
      // state and keep it.
      older_.push_front({made, copy});
    }
    std::erase_if(older_, [&](const Older& c) {
      if (c.copy.expired()) return true;
      if (made - c.made < kKeptStates) return false;
      retired.push_back(c.copy.lock());
      return true;
    });
  }
  for (const auto& c : retired)
    if (c) c->retire(supersededReason());
  return replaced;
}

std::uint64_t ArchiveListCopies::ReadsForTesting() { return readsMade.load(); }

}  // namespace kivo::server
