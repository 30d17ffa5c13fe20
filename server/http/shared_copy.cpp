#include "server/http/shared_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/temp_file.h"
#include "server/http/compression.h"
#include "server/http/worker_pool.h"
#include "server/errors.h"
#include "server/tools.h"

namespace kivo::server::http {

namespace {

bool disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

// How much room a growing file holds ahead of what it writes, so a file asks the folder's owner a
// few times a megabyte at most, and a large one about every sixteenth.
std::uint64_t ahead_of(std::uint64_t end) { return std::max<std::uint64_t>(std::uint64_t{1} << 20, end / 16); }

// An unnamed file that holds no room yet: room is granted as it is written.
std::shared_ptr<const Response::OpenFile> open_body_file() {
  const int fd = unnamed_temp_file("kivo-reply");
  if (fd < 0) return nullptr;
  return std::make_shared<const Response::OpenFile>(fd);
}

// The errno a refusal of room stands for, where a full disk is what it says.
int refused_errno(const Error& err) { return as<DiskFullAt>(err) != nullptr ? ENOSPC : 0; }

}  // namespace

SharedBody::Seen SharedBody::look() const {
  std::lock_guard lock(mu_);
  return seen_;
}

bool SharedBody::await(std::uint64_t have, std::function<void()> wake) {
  std::lock_guard lock(mu_);
  if (seen_.ready > have || seen_.finished || seen_.failed) return false;
  waiting_.push_back(std::move(wake));
  return true;
}

std::uint64_t SharedBody::room_left() const {
  std::lock_guard lock(mu_);
  return granted_ > written_ ? granted_ - written_ : 0;
}

void SharedBody::granted(std::uint64_t bytes) {
  std::lock_guard lock(mu_);
  granted_ += bytes;
}

// Nothing is written past what was granted: a disk that refuses a granted write was filled by
// something other than this service, and that is what its failure says.
Result<void> SharedBody::append(std::string_view bytes) {
  const std::uint64_t before = written_;
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd(), bytes.data(), bytes.size(), static_cast<off_t>(written_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n == 0 ? EIO : errno;
      if (room_) room_->wrote(written_ - before);
      return fail(FolderFailure(kTempFolder, err,
                                disk_full(err) ? "write room the temporary folder " + TempRoot() +
                                                     " had granted: something outside the service filled its disk"
                                               : "write a reply's file in the temporary folder " + TempRoot()));
    }
    written_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (room_) room_->wrote(written_ - before);
  reached_.store(written_, std::memory_order_relaxed);
  return {};
}

void SharedBody::publish() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    if (seen_.failed || seen_.finished) return;
    seen_.ready = written_;
    wake.swap(waiting_);
  }
  for (auto& w : wake) w();
}

// A body given up after it was whole fails too: its readers are cut, since what they hold (the
// file) is what giving it up must free. A failed body's file is emptied before its readers are
// woken: its disk is free by the time anyone learns it failed.
void SharedBody::end(bool finished, std::string why, int folder_errno) {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    if (seen_.failed || (finished && seen_.finished)) return;
    // Only the producer ends a body whole, on its own thread; a failure may come from anywhere (a
    // copy given up) and leaves what is ready as it was.
    if (finished) {
      seen_.ready = written_;
      seen_.finished = true;
    } else {
      seen_.failed = true;
      seen_.why = std::move(why);
      seen_.folder_errno = folder_errno;
    }
    wake.swap(waiting_);
  }
  if (finished) trim();
  else empty_file();
  for (auto& w : wake) w();
}

// Its readers see it failed before they read the shorter file, so none takes it for the body. The
// file is cut before the books hear of it, so that the room the owner counts back is on the disk.
void SharedBody::empty_file() {
  while (::ftruncate(fd(), 0) < 0 && errno == EINTR) {
  }
  std::uint64_t back = 0;
  {
    std::lock_guard lock(mu_);
    back = std::exchange(granted_, 0);
  }
  if (room_) room_->give_back(back);
}

void SharedBody::trim() {
  std::uint64_t back = 0;
  {
    std::lock_guard lock(mu_);
    if (granted_ > written_) back = granted_ - written_;
    granted_ -= back;
  }
  if (room_) room_->give_back(back);
}

std::expected<std::shared_ptr<SharedCopy>, int> SharedCopy::Make(Step step, bool compressible,
                                                                  std::optional<std::uint64_t> length,
                                                                  std::shared_ptr<RoomShare> share,
                                                                  std::chrono::milliseconds wait) {
  // A copy with a maker is promised only once its maker claimed its room; one of its own grows as
  // it goes, its head going with its first bytes, as any reply made in steps does.
  const bool promised = share == nullptr;
  if (!share) share = TempRoom::Folder().share();
  auto file = open_body_file();
  if (!file) return std::unexpected(errno);
  auto body = std::shared_ptr<SharedBody>(new SharedBody(std::move(file), share));
  auto copy = std::shared_ptr<SharedCopy>(
      new SharedCopy(std::move(step), compressible, length, std::move(body), promised, wait));
  copy->room_ = std::move(share);
  return copy;
}

void SharedCopy::claim(std::uint64_t bytes) {
  claimed_ = bytes;
  want_promises_ = true;
  std::lock_guard lock(mu_);
  // Its length to come is known: kept gzipped from its first byte, with nothing to decide.
  if (!decided_ && compressible_) {
    decided_ = true;
    gzipped_ = true;
    zipper_ = std::make_unique<GzipStream>(kGzipLevel);
  }
}

bool SharedCopy::reserve_first(std::uint64_t bytes) {
  const std::uint64_t left = body_->room_left();
  if (bytes <= left) return true;
  if (room_->take_free(bytes - left)) {
    body_->granted(bytes - left);
    return true;
  }
  want_ = std::max(want_, bytes);
  return false;
}

std::shared_ptr<SharedCopy> SharedCopy::Whole(std::shared_ptr<const Response::OpenFile> file, std::uint64_t length,
                                              std::shared_ptr<RoomShare> share, std::string what) {
  auto body = std::shared_ptr<SharedBody>(new SharedBody(std::move(file), share));
  body->written_ = length;
  body->seen_.ready = length;
  body->seen_.finished = true;
  // What the file holds of the folder is what its writer was granted and kept.
  if (share) body->granted_ = share->bytes();
  auto copy = std::shared_ptr<SharedCopy>(new SharedCopy(nullptr, false, length, std::move(body), true, kRoomWait));
  copy->started_ = true;
  copy->life_ = Life::kWhole;
  copy->plain_length_ = length;
  copy->room_ = std::move(share);
  if (copy->room_)
    copy->may_go([] { return true; }, std::move(what),
                 "the temporary folder's disk was full, and this download was given up for room; ask for it again");
  return copy;
}

SharedCopy::SharedCopy(Step step, bool compressible, std::optional<std::uint64_t> length,
                       std::shared_ptr<SharedBody> body, bool promised, std::chrono::milliseconds wait)
    : step_(std::move(step)),
      compressible_(compressible && !length),
      length_(length),
      body_(std::move(body)),
      wait_(wait),
      decided_(!compressible_),
      promised_(promised) {}

SharedCopy::~SharedCopy() = default;

void SharedCopy::start(WorkerPool& pool) {
  {
    std::lock_guard lock(mu_);
    if (started_) return;
    started_ = true;
    pool_ = &pool;
    if (held_ || life_ != Life::kOpening) return;
    life_ = Life::kReading;
  }
  step(pool);
}

void SharedCopy::hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

// Whoever releases (a read of another state ending, on its own thread) must not make the first
// step here: it may wait on the database, and that thread has its own work.
void SharedCopy::release() {
  WorkerPool* pool = nullptr;
  {
    std::lock_guard lock(mu_);
    held_ = false;
    if (!started_ || life_ != Life::kOpening) return;
    life_ = Life::kReading;
    pool = pool_;
  }
  pool->post([self = shared_from_this(), pool] { self->step(*pool); });
}

void SharedCopy::follow(std::weak_ptr<void> alive, std::function<void(const std::string& why)> cut,
                        std::shared_ptr<const ReaderPace> pace) {
  std::vector<Follower> gone;  // let go of after the lock: a reader's last reference may be here
  std::lock_guard lock(mu_);
  for (auto it = followers_.begin(); it != followers_.end();)
    if (it->alive.expired()) gone.push_back(std::move(*it)), it = followers_.erase(it);
    else ++it;
  followers_.push_back({std::move(alive), std::move(cut), std::move(pace)});
}

// The copy is held until its slowest reader is done. A reader whose head has not gone moves to the
// newest copy when this one goes, losing nothing.
RoomShare::Hold SharedCopy::held_for(ReaderPace::Clock::time_point now) const {
  std::vector<std::shared_ptr<const ReaderPace>> paces;
  {
    std::lock_guard lock(mu_);
    for (const Follower& f : followers_)
      if (!f.alive.expired() && f.pace) paces.push_back(f.pace);
  }
  RoomShare::Hold hold;
  const auto forever = std::numeric_limits<double>::infinity();
  double longest = 0, soonest = forever;
  for (const auto& pace : paces) {
    if (!pace->begun()) continue;
    const double left = pace->seconds_left(now).value_or(forever);
    longest = std::max(longest, left);
    soonest = std::min(soonest, left);
  }
  if (soonest == forever && longest == 0) return hold;  // nobody begun
  const auto finite = [&](double s) { return s == forever ? std::nullopt : std::optional(s); };
  hold.back = finite(longest);
  hold.harm = finite(soonest);
  return hold;
}

void SharedCopy::may_go(std::function<bool()> superseded, std::string what, std::string why) {
  std::weak_ptr<SharedCopy> self = weak_from_this();
  room_->may_go(RoomShare::Going{
      [self, superseded] {
        auto c = self.lock();
        return c && c->life() == Life::kWhole && superseded();
      },
      [self](ReaderPace::Clock::time_point now) {
        if (auto c = self.lock()) return c->held_for(now);
        return RoomShare::Hold{};
      },
      // A reader sent nothing yet is answered busy: the same request asked again is served. Never
      // 507 (no errno of a full disk), which would tell an administrator to free a disk that held
      // this file until a moment ago. The log line says why the owner chose this file.
      [self, why = std::move(why)](const std::string& chosen) {
        if (auto c = self.lock()) {
          std::string told = why + " (" + chosen + ")";
          c->retire({told, room_held({}, 0, 0, told), 0});
        }
      },
      std::move(what),
      [self, superseded] {
        auto c = self.lock();
        if (!c) return false;
        const Life life = c->life();
        return (life == Life::kOpening || life == Life::kReading) && superseded();
      }});
}

void SharedCopy::retire(ReplyFailure failure) {
  std::vector<Follower> followers;
  {
    std::lock_guard lock(mu_);
    if (life_ == Life::kGivenUp || life_ == Life::kFailed) return;
    life_ = Life::kGivenUp;
    if (!failure_) failure_ = failure;
    followers.swap(followers_);
  }
  // The file is emptied and its readers woken, then the followers cut: a reader that reads the
  // emptied file has been told why already. The producer, between steps or waiting for room, sees
  // the copy given up at its next step.
  body_->end(false, failure.why, failure.folder_errno);
  for (const Follower& f : followers)
    if (!f.alive.expired()) f.cut(failure.why);
}

void SharedCopy::fail_body(const ReplyFailure& failure) {
  {
    std::lock_guard lock(mu_);
    if (life_ != Life::kGivenUp) life_ = Life::kFailed;
    if (!failure_) failure_ = failure;
  }
  body_->end(false, failure.why, failure.folder_errno);
}

SharedCopy::Life SharedCopy::life() const {
  std::lock_guard lock(mu_);
  return life_;
}

bool SharedCopy::given_up() const {
  const Life life = this->life();
  return life == Life::kGivenUp || life == Life::kFailed;
}

ReplyFailure SharedCopy::failure() const {
  std::lock_guard lock(mu_);
  if (failure_) return *failure_;
  return {};
}

void SharedCopy::reader_gone() {
  std::lock_guard lock(mu_);
  unread_ = true;
}

bool SharedCopy::promised() const {
  std::lock_guard lock(mu_);
  return promised_;
}

void SharedCopy::set_validator(std::string etag) {
  std::lock_guard lock(mu_);
  validator_ = std::move(etag);
}

std::string SharedCopy::validator() const {
  std::lock_guard lock(mu_);
  return validator_;
}

bool SharedCopy::gzipped() const {
  std::lock_guard lock(mu_);
  return gzipped_;
}

bool SharedCopy::decided() const {
  std::lock_guard lock(mu_);
  return decided_;
}

std::optional<std::uint64_t> SharedCopy::plain_length() const {
  std::lock_guard lock(mu_);
  return plain_length_;
}

SharedCopy::Size SharedCopy::size() const {
  const bool gz = gzipped();
  const SharedBody::Seen seen = body_->look();
  // How far a body the disk refused got is the least the next one needs.
  if (seen.failed)
    return {disk_full(seen.folder_errno) ? body_->reached_.load(std::memory_order_relaxed) : 0, false, gz};
  return {seen.ready, seen.finished, gz};
}

bool SharedCopy::stopped(std::optional<ReplyFailure>& stop) {
  std::lock_guard lock(mu_);
  if (life_ == Life::kGivenUp) stop = failure_.value_or(ReplyFailure{"the copy was given up", std::nullopt, 0});
  else if (stop_when_unread_ && unread_) stop = ReplyFailure{"the client left", std::nullopt, 0};
  return stop.has_value();
}

// One step of the producer, then the next queued behind the other long work once what it wrote has
// its room, so a body being made holds no thread between its first step and its last.
void SharedCopy::step(WorkerPool& pool) {
  std::optional<ReplyFailure> stop;
  if (stopped(stop)) return end(std::move(*stop));
  Result<bool> more = false;
  try {
    more = step_(*this);
  } catch (const std::exception& e) {
    more = fail(std::string("the reply's producer threw: ") + e.what());
  } catch (...) {
    more = fail("the reply's producer threw");
  }
  if (!why_.empty()) return end({why_, why_error_, why_errno_});
  if (!more) return end({more.error().text(), more.error(), 0});
  if (*more) return after_room(pool, [self = shared_from_this(), &pool] { self->step(pool); });
  finish(pool);
}

std::uint64_t SharedCopy::ahead(std::uint64_t end) const {
  if (claimed_) return *claimed_ > end ? *claimed_ - end : 0;
  return ahead_of(end);
}

// What the step left in memory, and the room the producer asked for, are granted before the next
// step runs: asked of the folder's owner, whose answer comes on this thread when it has the room
// now, else later on its own; either way the rest goes on the threads of long work. Only what the
// body has still to write is asked for (what waits in memory, and what is left of its claim): a
// step ahead of an unclaimed body was taken as it wrote where the disk had it free, and asking for
// it here would cut readers, or refuse the body, for room it may never write.
void SharedCopy::after_room(WorkerPool& pool, std::function<void()> then) {
  const std::uint64_t left = body_->room_left();
  const std::uint64_t written = body_->written_;
  const std::uint64_t claim_left = claimed_ && *claimed_ > written ? *claimed_ - written : 0;
  const std::uint64_t need = std::max({static_cast<std::uint64_t>(pending_.size()), claim_left, want_});
  if (need <= left) {
    want_ = 0;
    // A claim the room held already covers (a short list, within its first batches' room) promises
    // the body as one granted now would.
    if (std::exchange(want_promises_, false)) {
      std::lock_guard lock(mu_);
      promised_ = true;
    }
    return pool.post_long(std::move(then));
  }
  const std::uint64_t ask = need - left;
  // A copy promised on its claim whose body outgrew it asks for what it writes past it as room it
  // owes its readers: their heads went, so the owner serves it before askers not yet provided for
  // and refuses it busy only once its wait ran out.
  bool owed = false;
  if (claimed_ && !want_promises_) {
    std::lock_guard lock(mu_);
    owed = promised_;
  }
  // The pool stays until the answer is posted to it.
  auto answered = [self = shared_from_this(), &pool, ask, then = std::move(then),
                   token = pool.expect()](Result<void> granted) mutable {
    if (granted) self->body_->granted(ask);
    pool.post_long([self, &pool, granted = std::move(granted), then = std::move(then)]() mutable {
      std::optional<ReplyFailure> stop;
      if (self->stopped(stop)) return self->end(std::move(*stop));
      if (!granted) {
        const Error& e = granted.error();
        return self->end({e.text(), e, refused_errno(e)});
      }
      if (self->want_promises_) {
        std::lock_guard lock(self->mu_);
        self->promised_ = true;
      }
      self->want_ = 0;
      self->want_promises_ = false;
      if (!self->pending_.empty()) {
        std::string bytes = std::exchange(self->pending_, {});
        if (auto put = self->body_->append(bytes); !put)
          return self->end({put.error().text(), put.error(), refused_errno(put.error())});
        self->body_->publish();
      }
      then();
    });
  };
  if (owed) room_->ask_owed(ask, wait_, std::move(answered));
  else room_->ask(ask, wait_, std::move(answered));
}

bool SharedCopy::drain(std::string_view bytes, bool flush) {
  std::string stop;
  {
    std::lock_guard lock(mu_);
    if (life_ == Life::kGivenUp) stop = failure_ ? failure_->why : "the copy was given up";
  }
  if (!stop.empty()) return refuse(stop);
  if (!decided()) decide(bytes);
  body_bytes_ += bytes.size();
  if (length_ && body_bytes_ > *length_) return refuse("the reply's producer wrote more than its length");
  if (zipper_) {
    if (!zip(bytes, flush ? GzipStream::Flush::kSync : GzipStream::Flush::kNone)) return false;
  } else if (!put(bytes)) {
    return false;
  }
  // Readers are woken once per flush, not for every buffer the producer fills: each wake-up is a
  // switch of threads on both sides. The first bytes are told at once, so that the heads of a
  // promised copy go while the rest of the first part is still being made.
  if (flush || !told_) {
    told_ = true;
    body_->publish();
  }
  return true;
}

// Bytes go into the room granted; what reaches past it waits in memory, in order, until the step
// ends and more is granted.
bool SharedCopy::put(std::string_view bytes) {
  // Room the disk has free now is taken at once, a step ahead; only a disk without it makes the
  // bytes wait for the owner's answer after the step.
  if (pending_.empty() && bytes.size() > body_->room_left()) {
    const std::uint64_t more = bytes.size() - body_->room_left() + ahead(body_->written_ + bytes.size());
    if (room_->take_free(more)) body_->granted(more);
  }
  if (pending_.empty()) {
    const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), body_->room_left()));
    if (now > 0) {
      if (auto put = body_->append(bytes.substr(0, now)); !put)
        return refuse(put.error().text(), refused_errno(put.error()), put.error());
      bytes.remove_prefix(now);
    }
  }
  pending_.append(bytes);
  return true;
}

bool SharedCopy::zip(std::string_view bytes, GzipStream::Flush mode) {
  if (zipper_->write(bytes, mode, [this](std::string_view b) { return put(b); })) return true;
  return why_.empty() ? refuse("the reply's compressor failed") : false;
}

// The first bytes show whether gzip pays, as for whole replies a sample decides: where it does, the
// copy is kept gzipped, once for every reader, and inflated for a reader that does not admit it.
void SharedCopy::decide(std::string_view first) {
  const bool gz = compressible_ && shrinks_enough(first);
  if (gz) zipper_ = std::make_unique<GzipStream>(kGzipLevel);
  std::lock_guard lock(mu_);
  gzipped_ = gz;
  decided_ = true;
}

// The last of the body, and its room, then the copy is whole.
void SharedCopy::finish(WorkerPool& pool) {
  if (!flush()) return end({why_.empty() ? "the reply could not be ended" : why_, why_error_, why_errno_});
  if (!decided()) decide({});
  if (zipper_ && !zip({}, GzipStream::Flush::kEnd)) return end({why_, why_error_, why_errno_});
  if (length_ && body_bytes_ != *length_) return end({"the reply's producer wrote less than its length", std::nullopt, 0});
  after_room(pool, [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mu_);
      if (self->life_ == Life::kReading) self->life_ = Life::kWhole;
      self->plain_length_ = self->body_bytes_;
    }
    self->body_->end(true, {});
    self->end({});
  });
}

// The producer goes at once, and all it holds (a database read, a slot) with it; a body ended short
// says why to every reader, and none of them ever looks whole. The body fails before the producer
// goes, so that whoever learns it went (its maker, through what it held) finds the copy failed.
void SharedCopy::end(ReplyFailure failure) {
  zipper_.reset();
  pending_.clear();
  if (!failure.why.empty()) fail_body(failure);
  // Given up from elsewhere while a write of this producer's was under way, which may have grown
  // the emptied file again.
  if (given_up()) body_->empty_file();
  step_ = nullptr;
}

bool SharedCopy::refuse(std::string why, int folder_errno, std::optional<Error> error) {
  if (why_.empty()) {
    why_ = std::move(why);
    why_errno_ = folder_errno;
    why_error_ = std::move(error);
  }
  return false;
}

}  // namespace kivo::server::http
