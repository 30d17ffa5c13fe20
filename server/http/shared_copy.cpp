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

// How much more a growing file asks for at a time: a step ahead of what it writes, so a file asks
// the folder's owner a few times a megabyte at most, and a large one about every sixteenth.
std::uint64_t step_past(std::uint64_t end) { return end + std::max<std::uint64_t>(std::uint64_t{1} << 20, end / 16); }

// An unnamed file that holds no room yet: room is granted as it is written.
std::shared_ptr<const Response::OpenFile> open_body_file() {
  const int fd = unnamed_temp_file("kivo-reply", 0);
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

Result<void> SharedBody::grant(std::uint64_t upto, std::chrono::milliseconds wait) {
  std::uint64_t from = 0;
  {
    std::lock_guard lock(mu_);
    if (upto <= granted_) return {};
    from = granted_;
  }
  TRY(room_->grow(fd(), static_cast<off_t>(from), upto - from, wait));
  std::lock_guard lock(mu_);
  granted_ = std::max(granted_, upto);
  return {};
}

// Nothing is written past what was granted: a disk that refuses a granted write was filled by
// something other than this service, and that is what its failure says.
Result<void> SharedBody::append(std::string_view bytes, std::chrono::milliseconds wait) {
  if (bytes.empty()) return {};
  const std::uint64_t end = written_ + bytes.size();
  bool within = false;
  {
    std::lock_guard lock(mu_);
    within = end <= granted_;
  }
  if (!within) TRY(grant(step_past(end), wait));
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd(), bytes.data(), bytes.size(), static_cast<off_t>(written_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n == 0 ? EIO : errno;
      return fail(FolderFailure(kTempFolder, err,
                                disk_full(err) ? "write room the temporary folder " + TempRoot() +
                                                     " had granted: something outside the service filled its disk"
                                               : "write a reply's file in the temporary folder " + TempRoot()));
    }
    written_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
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

// Its readers see it failed before they read the shorter file, so none takes it for the body.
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

// Cut at its own length, a file gives back the blocks it reserved past its end (ext4 and tmpfs
// both free them so, and keep every byte written).
void SharedBody::trim() {
  while (::ftruncate(fd(), static_cast<off_t>(written_)) < 0 && errno == EINTR) {
  }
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
  auto plain = std::shared_ptr<SharedBody>(new SharedBody(std::move(file), share));
  auto copy = std::shared_ptr<SharedCopy>(new SharedCopy(std::move(step), compressible, length, std::move(plain),
                                                         promised, wait));
  copy->room_ = std::move(share);
  return copy;
}

Result<void> SharedCopy::claim(const Room& room) {
  std::shared_ptr<SharedBody> zipped;
  if (room.gzip > 0 && compressible_) {
    auto file = open_body_file();
    if (!file) return fail(FolderFailure(kTempFolder, errno, "make the list's gzip file in " + TempRoot()));
    zipped = std::shared_ptr<SharedBody>(new SharedBody(std::move(file), room_));
    // A plain form that will not be made gives its first room back to the gzip form's first.
    if (room.plain_dropped) plain_->empty_file();
    TRY(zipped->grant(room.gzip, wait_));
  }
  bool plain_promised = room.plain_promised;
  if (!room.plain_dropped && room.plain > 0) {
    // Granted after the gzip form: where only one fits, the one promised first keeps it.
    auto granted = plain_->grant(room.plain, wait_);
    if (!granted && !zipped) return std::unexpected(granted.error());
    if (!granted) plain_promised = false;
  }
  {
    std::lock_guard lock(mu_);
    plain_promised_ = plain_promised && !room.plain_dropped;
    if (zipped) {
      gzip_ = std::move(zipped);
      gzip_promised_ = room.gzip_promised;
      zipper_ = std::make_unique<GzipStream>(kGzipLevel);
      decided_ = true;
    }
  }
  if (room.plain_dropped) drop_plain("the temporary folder's disk has room only for the compressed list", ENOSPC);
  return {};
}

std::shared_ptr<SharedCopy> SharedCopy::Whole(std::shared_ptr<const Response::OpenFile> file, std::uint64_t length,
                                              std::shared_ptr<RoomShare> share, std::string what) {
  auto plain = std::shared_ptr<SharedBody>(new SharedBody(std::move(file), share));
  plain->written_ = length;
  plain->seen_.ready = length;
  plain->seen_.finished = true;
  // What the file holds of the folder is what its writer was granted and kept.
  if (share) plain->granted_ = share->bytes();
  auto copy = std::shared_ptr<SharedCopy>(new SharedCopy(nullptr, false, length, std::move(plain), true, kRoomWait));
  copy->started_ = true;
  copy->life_ = Life::kWhole;
  copy->room_ = std::move(share);
  if (copy->room_)
    copy->may_go([] { return true; }, std::move(what),
                 "the temporary folder's disk was full, and this download, read more slowly than the other files "
                 "there, was given up for room; ask for it again");
  return copy;
}

// A gzip form, when one is made, comes with the first bytes or with the maker's claim.
SharedCopy::SharedCopy(Step step, bool compressible, std::optional<std::uint64_t> length,
                       std::shared_ptr<SharedBody> plain, bool promised, std::chrono::milliseconds wait)
    : step_(std::move(step)),
      compressible_(compressible && !length),
      length_(length),
      plain_(std::move(plain)),
      plain_promised_(promised),
      gzip_promised_(promised),
      wait_(wait),
      decided_(!compressible_) {}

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
  std::lock_guard lock(mu_);
  std::erase_if(followers_, [](const Follower& f) { return f.alive.expired(); });
  followers_.push_back({std::move(alive), std::move(cut), std::move(pace)});
}

// The copy is held until its slowest reader is done. A reader whose head has not gone moves to the
// newest copy when this one goes, losing nothing.
RoomShare::Hold SharedCopy::held_for(ReaderPace::Clock::time_point now) const {
  std::lock_guard lock(mu_);
  RoomShare::Hold hold;
  const auto forever = std::numeric_limits<double>::infinity();
  double longest = 0, soonest = forever;
  for (const Follower& f : followers_) {
    if (f.alive.expired() || !f.pace || !f.pace->begun()) continue;
    const double left = f.pace->seconds_left(now).value_or(forever);
    longest = std::max(longest, left);
    soonest = std::min(soonest, left);
  }
  if (soonest == forever && longest == 0) return hold;  // nobody begun
  const auto finite = [&](double s) { return s == forever ? std::nullopt : std::optional(s); };
  hold.back = finite(longest);
  hold.harm = finite(soonest);
  return hold;
}

std::size_t SharedCopy::readers() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(followers_.begin(), followers_.end(), [](const Follower& f) { return !f.alive.expired(); }));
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
      [self, why = std::move(why)] {
        if (auto c = self.lock()) c->retire({why, std::nullopt, ENOSPC});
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
  // The files are emptied and their readers woken, then the followers cut: a reader that reads the
  // emptied file has been told why already. The producer, between steps or in one, sees the copy
  // given up at its next write or step.
  for (const auto& body : bodies()) body->end(false, failure.why, failure.folder_errno);
  for (const Follower& f : followers)
    if (!f.alive.expired()) f.cut(failure.why);
}

void SharedCopy::fail_bodies(const ReplyFailure& failure) {
  {
    std::lock_guard lock(mu_);
    if (life_ != Life::kGivenUp) life_ = Life::kFailed;
    if (!failure_) failure_ = failure;
  }
  for (const auto& body : bodies()) body->end(false, failure.why, failure.folder_errno);
}

std::vector<std::shared_ptr<SharedBody>> SharedCopy::bodies() const {
  std::lock_guard lock(mu_);
  if (gzip_) return {gzip_, plain_};
  return {plain_};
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

std::shared_ptr<SharedBody> SharedCopy::body_for(bool admits_gzip) const {
  std::lock_guard lock(mu_);
  return admits_gzip && gzip_ ? gzip_ : plain_;
}

bool SharedCopy::promised(const std::shared_ptr<SharedBody>& body) const {
  std::lock_guard lock(mu_);
  return gzip_ && body == gzip_ ? gzip_promised_ : plain_promised_;
}

bool SharedCopy::gzipped(const std::shared_ptr<SharedBody>& body) const {
  std::lock_guard lock(mu_);
  return gzip_ && body == gzip_;
}

bool SharedCopy::decided() const {
  std::lock_guard lock(mu_);
  return decided_;
}

SharedCopy::Size SharedCopy::size(bool gzip) const {
  std::shared_ptr<SharedBody> body;
  {
    std::lock_guard lock(mu_);
    body = gzip ? gzip_ : plain_;
  }
  if (!body) return {};
  const SharedBody::Seen seen = body->look();
  // How far a body the disk refused got is the least the next one needs.
  if (seen.failed) return {disk_full(seen.folder_errno) ? body->reached_.load(std::memory_order_relaxed) : 0, false};
  return {seen.ready, seen.finished};
}

// One step of the producer, then the next queued behind the other long work, so a body being made
// holds no worker between its first step and its last.
void SharedCopy::step(WorkerPool& pool) {
  std::optional<ReplyFailure> stop;
  {
    std::lock_guard lock(mu_);
    if (life_ == Life::kGivenUp) stop = failure_.value_or(ReplyFailure{"the copy was given up", std::nullopt, 0});
    else if (stop_when_unread_ && unread_) stop = ReplyFailure{"the client left", std::nullopt, 0};
  }
  if (stop) return end(std::move(*stop));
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
  if (*more) return pool.post_long([self = shared_from_this(), &pool] { self->step(pool); });
  if (!flush() || !finish()) return end({why_.empty() ? "the reply could not be ended" : why_, why_error_, why_errno_});
  end({});
}

bool SharedCopy::drain(std::string_view bytes, bool flush) {
  std::string stop;
  {
    std::lock_guard lock(mu_);
    if (life_ == Life::kGivenUp) stop = failure_ ? failure_->why : "the copy was given up";
  }
  if (!stop.empty()) return refuse(stop);
  if (!decided()) decide(bytes);
  if (length_ && (body_bytes_ += bytes.size()) > *length_) return refuse("the reply's producer wrote more than its length");
  // A plain form that failed on its own went for the gzip form's room.
  const bool plain_goes = !plain_->look().failed;
  if (plain_goes && !put(plain_, bytes)) return false;
  if (!zip(bytes, flush ? GzipStream::Flush::kSync : GzipStream::Flush::kNone)) return false;
  // Readers are woken once per flush, not for every buffer the producer fills: each wake-up is a
  // switch of threads on both sides. The first bytes are told at once, so that the heads of a
  // promised copy go while the rest of the first part is still being made.
  if (flush || !told_) {
    told_ = true;
    if (gzip_) gzip_->publish();
    if (plain_goes) plain_->publish();
  }
  return true;
}

// Room is asked for before the bytes are written; where the folder refuses the plain form, promised
// to nobody, its room goes to the gzip form, which is then all there is to write.
bool SharedCopy::put(const std::shared_ptr<SharedBody>& body, std::string_view bytes) {
  auto put = body->append(bytes, wait_);
  if (put) return true;
  const int err = refused_errno(put.error());
  if (body == plain_ && drop_plain(put.error().text(), err)) return true;
  return refuse(put.error().text(), err, put.error());
}

// Only where nobody was promised the plain form (its heads wait for the whole body) and the gzip
// form is being made: its readers are refused before their heads, for the room it lacked, and the
// copy goes on for those who admit gzip.
bool SharedCopy::drop_plain(const std::string& why, int folder_errno) {
  {
    std::lock_guard lock(mu_);
    if (plain_promised_ || !gzip_) return false;
  }
  if (plain_->look().failed) return false;
  plain_->end(false, why, folder_errno);
  return true;
}

bool SharedCopy::zip(std::string_view bytes, GzipStream::Flush mode) {
  if (!zipper_ || zipper_->write(bytes, mode, [this](std::string_view b) { return put(gzip_, b); })) return true;
  return why_.empty() ? refuse("the reply's compressor failed") : false;
}

// The first bytes show whether gzip pays, as for whole replies a sample decides. Where it does, the
// gzip form is made beside the body as it goes, once for every reader that admits it; where its
// file cannot be made, every reader gets the body as it is.
void SharedCopy::decide(std::string_view first) {
  std::shared_ptr<SharedBody> zipped;
  if (compressible_ && shrinks_enough(first)) {
    if (auto file = open_body_file()) {
      zipped = std::shared_ptr<SharedBody>(new SharedBody(std::move(file), room_));
      zipper_ = std::make_unique<GzipStream>(kGzipLevel);
    }
  }
  std::lock_guard lock(mu_);
  gzip_ = std::move(zipped);
  gzip_promised_ = plain_promised_;
  decided_ = true;
}

bool SharedCopy::finish() {
  if (!decided()) decide({});
  if (!zip({}, GzipStream::Flush::kEnd)) return false;
  if (length_ && body_bytes_ != *length_) return refuse("the reply's producer wrote less than its length");
  {
    std::lock_guard lock(mu_);
    if (life_ == Life::kReading) life_ = Life::kWhole;
  }
  if (gzip_) gzip_->end(true, {});
  plain_->end(true, {});
  return true;
}

// The producer goes at once, and all it holds (a database read, a slot) with it; a body ended short
// says why to every reader, and none of them ever looks whole. The bodies fail before the producer
// goes, so that whoever learns it went (its maker, through what it held) finds the copy failed.
void SharedCopy::end(ReplyFailure failure) {
  zipper_.reset();
  if (!failure.why.empty()) fail_bodies(failure);
  // Given up from elsewhere while a write of this producer's was under way, which may have grown
  // the emptied file again.
  if (given_up())
    for (const auto& body : bodies()) body->empty_file();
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
