// A reply body made once and sent to any number of readers, as a cache that coalesces requests
// serves them: its producer writes it into an unnamed temporary file at its own pace, and each
// reader follows the file at the pace of its client, from its first byte, while it still grows.
// A reader holds its connection and its place in the file, nothing of its own: however many read,
// and however slowly, the body is made and kept once. The archive list at one state of the archive
// is the same bytes for everyone who asks; a reply made in steps for one request is the same thing
// with one reader.
#pragma once

#include <atomic>
#include <chrono>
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
#include "server/temp_room.h"

namespace kivo::server::http {

class WorkerPool;

// The body in its file: how much of it is ready and how it ended. Readers ask to be woken when more
// is ready; the producer never waits for them.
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
    int folder_errno = 0;   // the temporary folder's refusal, when that was why
  };
  Seen look() const;
  // wake runs once, on whichever thread publishes, when more than `have` bytes are ready or the body
  // ended; false (and wake dropped) when that is so already, so the caller goes on itself.
  bool await(std::uint64_t have, std::function<void()> wake);

 private:
  friend class SharedCopy;
  SharedBody(std::shared_ptr<const Response::OpenFile> file, std::shared_ptr<RoomShare> room)
      : file_(std::move(file)), room_(std::move(room)) {}
  // Producer side. What was granted and is not yet written.
  std::uint64_t room_left() const;
  void granted(std::uint64_t bytes);
  // Writes bytes, all within what was granted; the disk's refusal as an error.
  Result<void> append(std::string_view bytes);
  void publish();
  void end(bool finished, std::string why, int folder_errno = 0);
  // A body that failed gives its disk back at once, whoever still holds its file; one that ended
  // whole gives back what was granted beyond its end.
  void empty_file();
  void trim();

  const std::shared_ptr<const Response::OpenFile> file_;
  const std::shared_ptr<RoomShare> room_;  // the copy's share of the folder
  std::uint64_t written_ = 0;  // only the producer moves it
  std::atomic<std::uint64_t> reached_{0};  // written_, for whoever asks how far a failed body got
  mutable std::mutex mu_;
  Seen seen_;
  std::uint64_t granted_ = 0;  // the room its file holds in room_, under mu_
  std::vector<std::function<void()>> waiting_;
};

// A body made once and kept in one form: gzipped where its first bytes show that it pays (a reader
// that does not admit gzip has it inflated as it reads), else as it is. Its producer's steps run one
// after another, the first on the thread that starts it (a request's worker), the rest on the
// threads of long work; between two steps, and while its room is asked for, it holds no thread.
//
// A copy's life is one of five states, and only moves forward:
//   opening   its file is made; its producer has not begun (nobody started it yet, or it waits for
//             its turn among the reads of the database);
//   reading   its producer writes it (or its next step waits for room, or for its turn to run);
//   whole     it is whole;
//   given up  its maker gave it up (for another's room): every reader is cut, its file emptied;
//   failed    its producer failed: every reader is cut, its file emptied.
// A reader's head goes once the copy has its room (a promised copy, whose file was granted what it
// will take) with its first bytes, or else once it is whole: so no reader is answered 200 and then
// cut for room it was promised. Every byte is written into room granted before: what a step writes
// past its room waits in memory until the folder's owner grants more, and the next step waits for
// that; a whole copy being read may be given up for another's room, by how long its readers would
// hold it.
class SharedCopy final : public ReplyWriter, public std::enable_shared_from_this<SharedCopy> {
 public:
  // Writes the next part of the body and says whether more follows; a failure ends every reader's
  // reply short with its text.
  using Step = std::function<Result<bool>(ReplyWriter& out)>;
  enum class Life : std::uint8_t { kOpening, kReading, kWhole, kGivenUp, kFailed };

  // compressible: the body is kept gzipped when its first bytes show it pays. length: the body's
  // length when known up front (it then goes with Content-Length and is never gzipped). wait: how
  // long a grant of room may wait for readers about to finish. A copy made for one request (share
  // null: one of its own) grows its room as it goes, its heads going with its first bytes; a copy
  // with a maker is promised nothing until the maker's claim. Fails with the errno with which the
  // temporary folder refused its file.
  static std::expected<std::shared_ptr<SharedCopy>, int> Make(Step step, bool compressible,
                                                        std::optional<std::uint64_t> length = std::nullopt,
                                                        std::shared_ptr<RoomShare> share = nullptr,
                                                        std::chrono::milliseconds wait = kRoomWait);
  // A body already whole in a file (a dump just made, a document on disk), followed by its reader as
  // any copy is; nothing is made. A file of the temporary folder (its share given) may be given up
  // for another's room while it is read, like any copy.
  static std::shared_ptr<SharedCopy> Whole(std::shared_ptr<const Response::OpenFile> file, std::uint64_t length,
                                           std::shared_ptr<RoomShare> share = nullptr, std::string what = {});
  // How long a grant waits at most, where its request says nothing else.
  static constexpr std::chrono::milliseconds kRoomWait{10000};

  // The producer, from a step: the room its whole body will take, of which what it has still to
  // write past what it wrote is asked for before its next step; granted (or held already), its
  // readers' heads go with its first bytes, and a compressible body is kept gzipped from its start.
  // A refusal is the copy's failure (its readers answered before their heads). A body that outgrows
  // its claim asks for what it writes past it, and for no room ahead of that.
  void claim(std::uint64_t bytes);
  // The producer, from a step: room for its first bytes, so a folder with no room at all refuses
  // before any costly work. True when the disk had it free now; else it is asked for before the
  // next step, which the producer leaves its costly work to.
  bool reserve_first(std::uint64_t bytes);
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
  // and whether or not the body was whole, is cut with why; its file is emptied first.
  void retire(ReplyFailure failure);
  // A reader of the copy, while `alive` lives: cut(why) ends its reply when the copy is given up,
  // whatever it waits on then (its client, most likely); pace says how far it got and how fast.
  void follow(std::weak_ptr<void> alive, std::function<void(const std::string& why)> cut,
              std::shared_ptr<const ReaderPace> pace);
  // How long its readers will hold it, at the pace they took it lately (readers that were sent no
  // head lose nothing, and count for nothing).
  RoomShare::Hold held_for(ReaderPace::Clock::time_point now) const;
  // Lets the folder's owner give the copy up for room, once superseded says it is no longer the
  // newest and it is whole.
  void may_go(std::function<bool()> superseded, std::string what, std::string why);
  Life life() const;
  // Whether the copy was given up, or its producer failed.
  bool given_up() const;
  // Why it was given up or failed (empty when it was not).
  ReplyFailure failure() const;
  // Whether its heads go with its first bytes, else once it is whole.
  bool promised() const;
  // Its share of the temporary folder's room.
  const std::shared_ptr<RoomShare>& room() const { return room_; }
  // A copy made for one request: its producer stops once that request's reader has gone.
  void stop_when_unread() { stop_when_unread_ = true; }
  void reader_gone();

  const std::optional<std::uint64_t>& length() const { return length_; }
  // Whether its form is settled (its first bytes went into it, or it ended): readers look at
  // gzipped() only once it is.
  bool decided() const;
  std::shared_ptr<SharedBody> body() const { return body_; }
  bool gzipped() const;
  // The length of the body as it is, once the copy is whole (what an inflating reader sends).
  std::optional<std::uint64_t> plain_length() const;
  // What the copy took when it ended whole, or how far it got before the disk refused it; 0 when
  // it failed otherwise.
  struct Size {
    std::uint64_t bytes = 0;
    bool whole = false;
    bool gzipped = false;
  };
  Size size() const;

 private:
  SharedCopy(Step step, bool compressible, std::optional<std::uint64_t> length, std::shared_ptr<SharedBody> body,
             bool promised, std::chrono::milliseconds wait);
  bool drain(std::string_view bytes, bool flush) override;
  void step(WorkerPool& pool);
  // The room to hold past the file's first `end` bytes: up to the claim, or a step ahead where the
  // producer claimed nothing.
  std::uint64_t ahead(std::uint64_t end) const;
  // Runs then once what the step left in memory is written into room granted for it.
  void after_room(WorkerPool& pool, std::function<void()> then);
  void decide(std::string_view first);
  bool put(std::string_view bytes);
  bool zip(std::string_view bytes, GzipStream::Flush mode);
  void finish(WorkerPool& pool);
  void end(ReplyFailure failure);
  void fail_body(const ReplyFailure& failure);
  bool refuse(std::string why, int folder_errno = 0, std::optional<Error> error = std::nullopt);
  bool stopped(std::optional<ReplyFailure>& stop);

  Step step_;  // the producer's; dropped, with all it holds, when it ends
  const bool compressible_;
  const std::optional<std::uint64_t> length_;
  const std::shared_ptr<SharedBody> body_;
  std::shared_ptr<RoomShare> room_;
  const std::chrono::milliseconds wait_;
  std::unique_ptr<GzipStream> zipper_;
  // The producer's own, between its steps: what it wrote past its room, and what it asked for.
  std::string pending_;
  std::uint64_t want_ = 0;        // room to hold before the next step, past what is written
  bool want_promises_ = false;    // the claim's room, once held, promises the body
  std::optional<std::uint64_t> claimed_;  // the body's length in its file, as the producer claimed it
  mutable std::mutex mu_;  // life_, decided_, gzipped_, promised_, started_, held_, pool_, failure_, followers_
  Life life_ = Life::kOpening;
  bool decided_ = false;
  bool gzipped_ = false;
  bool promised_ = false;
  std::optional<std::uint64_t> plain_length_;
  bool started_ = false;  // a reader asked for it to be made
  bool held_ = false;     // its maker holds its producer back
  WorkerPool* pool_ = nullptr;
  std::optional<ReplyFailure> failure_;
  struct Follower {
    std::weak_ptr<void> alive;
    std::function<void(const std::string&)> cut;
    std::shared_ptr<const ReaderPace> pace;
  };
  std::vector<Follower> followers_;
  bool stop_when_unread_ = false;
  bool unread_ = false;
  std::uint64_t body_bytes_ = 0;  // the body as it is, so far
  bool told_ = false;             // the readers were told of its first bytes
  std::string why_;               // why the producer's writing failed
  int why_errno_ = 0;             // the folder's errno, when that was why
  std::optional<Error> why_error_;  // the folder's refusal of room, when that was why
};

}  // namespace kivo::server::http
