// A reply body made once and sent to any number of readers, as a cache that coalesces requests
// serves them: its producer writes it into an unnamed temporary file at its own pace, and each
// reader follows the file at the pace of its client, from its first byte, while it still grows.
// A reader holds its connection and its place in the file, nothing of its own: however many read,
// and however slowly, the body is made and kept once. The archive list at one state of the archive
// is the same bytes for everyone who asks; a reply made in steps for one request is the same thing
// with one reader.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "server/http.h"
#include "server/http/compression.h"
#include "server/reply_writer.h"

namespace kivo::server::http {

class WorkerPool;

// One form of the body (as it is, or gzipped) in its file: how much of it is ready and how it
// ended. Readers ask to be woken when more is ready; the producer never waits for them.
class SharedBody {
 public:
  SharedBody(const SharedBody&) = delete;
  SharedBody& operator=(const SharedBody&) = delete;

  int fd() const { return file_->fd(); }
  struct Seen {
    std::uint64_t ready = 0;
    bool finished = false;  // ready is the whole body
    bool failed = false;    // it will never be whole, or its copy was given up: readers are cut
    std::string why;        // why it failed
  };
  Seen look() const;
  // wake runs once, on whichever thread publishes, when more than `have` bytes are ready or the body
  // ended; false (and wake dropped) when that is so already, so the caller goes on itself.
  bool await(std::uint64_t have, std::function<void()> wake);

 private:
  friend class SharedCopy;
  explicit SharedBody(std::shared_ptr<const Response::OpenFile> file) : file_(std::move(file)) {}
  // Producer side. append takes what it wrote off the front of bytes, so a write the disk refused
  // halfway goes on from there once there is room.
  bool append(std::string_view& bytes);
  void publish();
  void end(bool finished, std::string why);
  // A body that failed gives its disk back at once, whoever still holds its file.
  void empty_file();

  const std::shared_ptr<const Response::OpenFile> file_;
  std::uint64_t written_ = 0;  // only the producer moves it
  mutable std::mutex mu_;
  Seen seen_;
  std::vector<std::function<void()>> waiting_;
};

// The body in its forms, and its producer. The producer's steps run one after another, the first on
// the thread that starts it (a request's worker), the rest on the threads of long work, so a body
// being made holds no worker between its steps.
class SharedCopy final : public ReplyWriter, public std::enable_shared_from_this<SharedCopy> {
 public:
  // Writes the next part of the body and says whether more follows; a failure ends every reader's
  // reply short with its text.
  using Step = std::function<Result<bool>(ReplyWriter& out)>;
  // Asked when the temporary folder's disk is full: gives up something else's room and says whether
  // it did, so the write is tried again.
  using MakeRoom = std::function<bool()>;

  // compressible: a gzip form is made beside the body when its first bytes show it pays. length:
  // the body's length when known up front (it then goes with Content-Length and is never gzipped).
  // Fails with the errno with which the temporary folder refused its file.
  static std::expected<std::shared_ptr<SharedCopy>, int> Make(Step step, bool compressible,
                                                        std::optional<std::uint64_t> length = std::nullopt,
                                                        MakeRoom make_room = {});
  // A body already whole in a file (a dump just made, a document on disk), followed by its reader as
  // any copy is; nothing is made.
  static std::shared_ptr<SharedCopy> Whole(std::shared_ptr<const Response::OpenFile> file, std::uint64_t length);
  ~SharedCopy() override;

  // Runs the producer if nobody has yet: its first step here and now, the rest on pool's long work.
  // A held copy's producer waits for release instead.
  void start(WorkerPool& pool);
  // A copy whose producer may begin only when its maker says so (its turn among reads of the
  // database): hold before anyone starts it; release runs the first step on a worker of the pool it
  // was started with, or lets start run it.
  void hold();
  void release();
  // Gives the copy up: its producer stops at its next step, and every reader, whatever it has read
  // and whether or not the body was whole, is cut with why; its files are emptied at once.
  void retire(ReplyFailure failure);
  // A reader of the copy, while `alive` lives: cut(why) ends its reply when the copy is given up,
  // whatever it waits on then (its client, most likely).
  void follow(std::weak_ptr<void> alive, std::function<void(const std::string& why)> cut);
  // Whether the copy was retired, or its producer failed.
  bool given_up() const;
  // Why it was given up (empty when it was not).
  ReplyFailure failure() const;
  // A copy made for one request: its producer stops once that request's reader has gone.
  void stop_when_unread() { stop_when_unread_ = true; }
  void reader_gone();

  const std::optional<std::uint64_t>& length() const { return length_; }
  // The form a reader gets, once the body's first bytes are out (or it ended): the gzip form when it
  // exists and the reader admits it. Before that it is the body as it is, whose first publish tells
  // the reader to look again.
  std::shared_ptr<SharedBody> body_for(bool admits_gzip) const;
  std::shared_ptr<SharedBody> plain() const { return plain_; }

 private:
  SharedCopy(Step step, bool compressible, std::optional<std::uint64_t> length, std::shared_ptr<SharedBody> plain);
  bool decided() const;
  bool drain(std::string_view bytes, bool flush) override;
  void step(WorkerPool& pool);
  void decide(std::string_view first);
  bool put(SharedBody& body, std::string_view bytes);
  bool zip(std::string_view bytes, GzipStream::Flush mode);
  bool finish();
  void end(ReplyFailure failure);
  void fail_bodies(const ReplyFailure& failure);
  // Its forms: the gzip one (when made) first, then the body as it is.
  std::vector<std::shared_ptr<SharedBody>> bodies() const;
  bool refuse(std::string why, int folder_errno = 0);

  Step step_;  // the producer's; dropped, with all it holds, when it ends
  const bool compressible_;
  const std::optional<std::uint64_t> length_;
  const std::shared_ptr<SharedBody> plain_;
  MakeRoom make_room_;
  std::shared_ptr<SharedBody> gzip_;      // set before the first publish, never after
  std::unique_ptr<GzipStream> zipper_;
  mutable std::mutex mu_;                  // decided_, retired_, started_, held_, begun_, failure_
  bool decided_ = false;
  bool started_ = false;
  bool held_ = false;
  bool begun_ = false;  // the producer's first step ran or is queued
  WorkerPool* pool_ = nullptr;
  bool retired_ = false;
  std::optional<ReplyFailure> failure_;
  struct Follower {
    std::weak_ptr<void> alive;
    std::function<void(const std::string&)> cut;
  };
  std::vector<Follower> followers_;
  bool stop_when_unread_ = false;
  bool unread_ = false;
  std::uint64_t body_bytes_ = 0;  // of a body of known length, so far
  bool told_ = false;             // the readers were told of its first bytes
  std::string why_;               // why the producer's writing failed
  int why_errno_ = 0;             // the folder's errno, when that was why
};

}  // namespace kivo::server::http
