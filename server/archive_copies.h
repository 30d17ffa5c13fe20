// The archive list is the same bytes for every signed-in member at one state of the archive (no
// field depends on who asks), so it is read from the database once per state and every reader of
// that state on this instance is served from that one copy, kept once, gzipped (a reader that does not
// admit gzip has it inflated as it reads, at its own pace). A reader
// holds its connection and its place in the copy, nothing else; no number of readers, at whatever
// pace, asking again or not, holds more than one copy a state.
//
// The state is a counter that every write changing the list moves in its own transaction, and that
// the list's read sees in its own snapshot (store::ReadArchiveState, QuotationListReader::state):
// a request reads it first (one indexed row) and is served from a copy of that state or a newer one,
// so a list asked after a write was acknowledged, on any instance, shows it, and a copy is always
// one state.
//
// A copy lives as long as someone reads it, as a cache's replaced file stays whole for whoever
// still reads it; the newest state's copy is kept even while nobody does. What bounds the copies is
// the temporary folder's disk, whose room has one owner (TempRoom) that every writer asks before it
// writes: a whole copy of an older state may go for another's room, the one its readers would hold
// longest first, and its readers are cut with a line that says so, unless nothing was sent to them
// yet: those are served from the newest copy. The newest state's copy, and a copy still being
// written, never go. A copy that fails empties its file at once and is never served again.
//
// A copy is registered before it asks for room, so a burst of requests for a new state shares one
// copy and one request for room. Its read asks for its first batches' room before it opens, then,
// knowing the rows at its state, for what they will take (what a row took in the last whole copy,
// and a little more), so its readers' heads go with its first bytes; with nothing to go by (the
// first copy) nothing is promised, and its readers' heads wait for it whole, so that a copy the disk
// cannot hold answers 503 or 507 before its head rather than 200 and a reset. Neither ask holds a
// thread while it waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "server/http/shared_copy.h"

namespace kivo::store {
class Store;
struct Context;
}  // namespace kivo::store

namespace kivo::server {

class ArchiveListCopies : public std::enable_shared_from_this<ArchiveListCopies> {
 public:
  // reads: database reads of different states at once (each holds a pool connection until its last
  // batch, at the database's pace).
  static std::shared_ptr<ArchiveListCopies> Make(std::uint64_t reads);

  // The copy at the state the archive is in now, or a newer one: the one this instance keeps, or one
  // being read, else a new one. A new copy's read waits for its turn among the reads without a
  // thread: whoever asks meanwhile, for any state, is served by that read, which opens its snapshot
  // only once it begins. A copy whose read is refused or fails answers its readers with that
  // failure (its head waits for its first bytes); a folder with no room even after older copies
  // were given up fails here, before any read.
  // seen: the state the request read (store::ReadArchiveState) just before.
  Result<std::shared_ptr<http::SharedCopy>> Current(const store::Store& store, const store::Context& ctx,
                                                    std::int64_t seen);
  // The copy that serves a request that saw state now, if one does, without making one: for a
  // reader whose copy went before anything was sent to it.
  std::shared_ptr<http::SharedCopy> Serving(std::int64_t state);

  // The entity tag of the list at a state, as its copy's readers are told it (ETag): one state is
  // one list. Weak, as its gzipped and plain forms are the same list in different bytes; a restore
  // moves the state past every one before it, so no tag ever names two lists.
  static std::string Validator(std::int64_t state);

  // How many times this process read the list from the database.
  static std::uint64_t ReadsForTesting();

 private:
  explicit ArchiveListCopies(std::uint64_t reads) : most_reads_(reads) {}
  struct Read;
  struct Copy {
    std::int64_t state;  // the newest state of those who asked for it
    std::weak_ptr<http::SharedCopy> copy;
  };
  // Copies referenced under mu_, let go of only after it.
  using Held = std::vector<std::shared_ptr<http::SharedCopy>>;
  // The copy that can serve a request that saw `state`, if any; under mu_.
  std::shared_ptr<http::SharedCopy> served(std::int64_t state, Held& held);
  // The read of copy opened its snapshot at state: it becomes the newest, or an older one. The copy
  // it replaced as the newest, for the read to let go of.
  std::shared_ptr<void> opened(const std::shared_ptr<http::SharedCopy>& copy, std::int64_t state);
  // A read given its turn, to be started once mu_ is let go of.
  struct Turn {
    std::shared_ptr<http::SharedCopy> copy;
    std::shared_ptr<Read> read;
  };
  // The read waiting takes a turn if one is free. Under mu_.
  Turn take_turn();
  void start(Turn go);
  // A read let go of its turn (its producer ended): the read waiting, if any, takes it.
  void read_ended(const std::weak_ptr<http::SharedCopy>& copy, std::int64_t rows);
  // What a new copy of rows rows asks for, from what the last whole one took (0: nothing to go by).
  std::uint64_t plan(std::int64_t rows);
  // What a copy's forms took for its rows, once its read ended.
  void learn(const http::SharedCopy& copy, std::int64_t rows);
  // Whether copy is no longer the newest, or a newer state's copy is being made.
  bool superseded(const http::SharedCopy* copy);

  // Where a copy is, by its life (http::SharedCopy::Life), all under mu_:
  //   waiting_    opening, its read waiting for a turn, its snapshot not taken: any request shares it;
  //   opening_    reading, its snapshot not yet said: requests that saw an older state share it;
  //   newest_     reading or whole, the newest state's: kept while nobody reads it, and goes for
  //               room only once a newer state's copy is being made (newest_superseded_);
  // An older state's copy is in none of them: its readers alone keep it, and it may go for room
  // (TempRoom). A copy given up or failed is served from none of them (served() passes it over),
  // and ends with its last reader.
  const std::uint64_t most_reads_;
  std::mutex mu_;
  std::uint64_t reading_ = 0;  // reads holding their turn
  // The newest copy, whatever its readers, and the state it shows.
  std::shared_ptr<http::SharedCopy> newest_;
  std::int64_t newest_state_ = 0;
  bool newest_superseded_ = false;
  // Reads that hold their turn and have not yet said which state they show: a request that saw an
  // older state than one of theirs shares it.
  std::vector<Copy> opening_;
  // The read waiting for its turn, whose snapshot is not taken yet: any request shares it.
  std::shared_ptr<http::SharedCopy> waiting_;
  std::shared_ptr<Read> waiting_read_;
  std::int64_t waiting_state_ = 0;  // the newest state of those who asked for it
  // What the last whole copy took, for how many rows.
  http::SharedCopy::Size took_;
  std::int64_t took_rows_ = 0;
};

}  // namespace kivo::server
