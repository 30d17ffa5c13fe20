// The archive list is the same bytes for every signed-in member at one state of the archive (no
// field depends on who asks), so it is read from the database once per state and every reader of
// that state on this instance is served from that one copy, plain and gzip each made once. A reader
// holds its connection and its place in the copy, nothing else; no number of readers, at whatever
// pace, asking again or not, holds more than one copy a state.
//
// The state is a counter that every write changing the list moves in its own transaction, and that
// the list's read sees in its own snapshot (store::ReadArchiveState, QuotationListReader::state):
// a request reads it first (one indexed row) and is served from a copy of that state or a newer one,
// so a list asked after a write was acknowledged, on any instance, shows it, and a copy is always
// one state.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "server/fair_share.h"
#include "server/http/shared_copy.h"

namespace kivo::store {
class Store;
struct Context;
}  // namespace kivo::store

namespace kivo::server {

class ArchiveListCopies {
 public:
  // The copies of this many newest states read are kept: the newest even while nobody reads it, the
  // older ones while someone does. A reader of a copy this many newer ones have superseded is cut,
  // so that however slowly readers read, the folder holds at most this many lists: four, so that a
  // member who reads at a modest pace finishes a list while the archive changes a few times under
  // it, and the folder holds a few lists' worth (some 100 MiB at 100,000 quotations), not one per
  // reader.
  static constexpr std::size_t kKeptStates = 4;

  // reads: database reads of different states at once (each holds a pool connection until its last
  // batch, at the database's pace); waiting: requests that may wait for one.
  ArchiveListCopies(std::uint64_t reads, std::size_t waiting);

  // The copy at the state the archive is in now, or a newer one: the one this instance keeps or is
  // making, else one read now, which the requests asking meanwhile for the same state wait for
  // (within their database budget) and share. A refused or failed read is this request's error and
  // that of every request that waited for it.
  // replaced: the copy a new one took the place of as the newest, for the caller to let go of once
  // its reply is sent: closing a list's files frees some tens of MiB, which takes a while, and the
  // request should not wait for it.
  Result<std::shared_ptr<http::SharedCopy>> Current(const store::Store& store, const store::Context& ctx,
                                                    std::shared_ptr<void>* replaced);

  // How many times this process read the list from the database.
  static std::uint64_t ReadsForTesting();

 private:
  struct Opening;
  Result<std::shared_ptr<http::SharedCopy>> read(const store::Store& store, const store::Context& ctx,
                                                 std::shared_ptr<void>* replaced);
  std::shared_ptr<void> keep(std::int64_t state, const std::shared_ptr<http::SharedCopy>& copy);

  const std::shared_ptr<FairShare> reads_;
  mutable std::mutex mu_;
  // The newest copy, whatever its readers, the state it shows and its place among the copies made.
  std::shared_ptr<http::SharedCopy> newest_;
  std::int64_t newest_state_ = 0;
  std::uint64_t newest_made_ = 0;
  std::uint64_t made_ = 0;
  // Older copies, kept only by their readers.
  struct Older {
    std::uint64_t made;
    std::weak_ptr<http::SharedCopy> copy;
  };
  std::deque<Older> older_;
  // A read being opened, with the state it was asked for: requests for that state or an older one
  // wait for it rather than read again.
  std::shared_ptr<Opening> opening_;
};

}  // namespace kivo::server
