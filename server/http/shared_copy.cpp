#include "server/http/shared_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/temp_file.h"
#include "server/http/compression.h"
#include "server/http/worker_pool.h"

namespace kivo::server::http {

namespace {

// What a body's file must have room for before anyone is answered from it: a full folder refuses
// here, before a head goes out, rather than once replies have begun.
constexpr off_t kRoomProbe = 64 * 1024;

bool disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

std::string folder_refused(int err) { return std::string("the temporary folder refused the reply: ") + std::strerror(err); }

// An unnamed file with room for its first piece and for what it reserves ahead (reserve, when its
// share can get it); null with errno set when the folder refused even the first piece. A full disk
// is asked to make room (others' copies given up) before the folder's answer stands. Whether the
// reservation was had is told through reserved.
std::shared_ptr<const Response::OpenFile> open_body_file(RoomShare& room, std::uint64_t reserve, bool& reserved) {
  int fd = -1;
  for (;;) {
    fd = unnamed_temp_file("kivo-reply", kRoomProbe);
    if (fd >= 0) break;
    const int err = errno;
    if (!disk_full(err) || !room.make_room()) {
      errno = err;
      return nullptr;
    }
  }
  reserved = reserve <= static_cast<std::uint64_t>(kRoomProbe) ||
             room.reserve(fd, kRoomProbe, static_cast<off_t>(reserve) - kRoomProbe) == 0;
  return std::make_shared<const Response::OpenFile>(fd);
}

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

bool SharedBody::append(std::string_view& bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd(), bytes.data(), bytes.size(), static_cast<off_t>(written_));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    written_ += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  reached_.store(written_, std::memory_order_relaxed);
  taken(written_);
  return true;
}

void SharedBody::taken(std::uint64_t extent) {
  std::lock_guard lock(mu_);
  if (extent <= extent_ || seen_.failed) return;
  if (room_) room_->add_bytes(static_cast<std::int64_t>(extent - extent_));
  extent_ = extent;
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
  std::lock_guard lock(mu_);
  if (room_) room_->add_bytes(-static_cast<std::int64_t>(extent_));
  extent_ = 0;
}

// Cut at its own length, a file gives back the blocks it reserved past its end (ext4 and tmpfs
// both free them so, and keep every byte written).
void SharedBody::trim() {
  while (::ftruncate(fd(), static_cast<off_t>(written_)) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mu_);
  if (room_ && extent_ > written_) room_->add_bytes(-static_cast<std::int64_t>(extent_ - written_));
  extent_ = std::min(extent_, written_);
}

std::expected<std::shared_ptr<SharedCopy>, int> SharedCopy::Make(Step step, bool compressible,
                                                                  std::optional<std::uint64_t> length, Room room) {
  if (!room.share) room.share = TempRoom::Folder().own({});
  RoomShare& share = *room.share;
  bool reserved = false;
  auto file = open_body_file(share, room.plain, reserved);
  if (!file) return std::unexpected(errno);
  auto plain = std::shared_ptr<SharedBody>(new SharedBody(std::move(file), room.share));
  plain->taken(std::max<std::uint64_t>(kRoomProbe, reserved ? room.plain : 0));
  const bool plain_promised = room.plain_promised && reserved;
  std::shared_ptr<SharedBody> gzip;
  bool gzip_promised = room.gzip_promised;
  if (room.gzip > 0 && compressible && !length) {
    if (auto zipped = open_body_file(share, room.gzip, reserved)) {
      gzip = std::shared_ptr<SharedBody>(new SharedBody(std::move(zipped), room.share));
      gzip->taken(std::max<std::uint64_t>(kRoomProbe, reserved ? room.gzip : 0));
      gzip_promised = gzip_promised && reserved;
    }
  }
  auto copy = std::shared_ptr<SharedCopy>(new SharedCopy(std::move(step), compressible, length, std::move(plain),
                                                         std::move(gzip), plain_promised, gzip_promised));
  copy->room_ = std::move(room.share);
  return copy;
}

std::shared_ptr<SharedCopy> SharedCopy::Whole(std::shared_ptr<const Response::OpenFile> file, std::uint64_t length) {
  auto plain = std::shared_ptr<SharedBody>(new SharedBody(std::move(file), nullptr));
  plain->written_ = length;
  plain->seen_.ready = length;
  plain->seen_.finished = true;
  auto copy = std::shared_ptr<SharedCopy>(new SharedCopy(nullptr, false, length, std::move(plain), nullptr, true, true));
  copy->started_ = true;
  copy->decided_ = true;
  copy->life_ = Life::kWhole;
  return copy;
}

// A gzip form made from the start (its room reserved) settles the forms before the first bytes.
SharedCopy::SharedCopy(Step step, bool compressible, std::optional<std::uint64_t> length,
                       std::shared_ptr<SharedBody> plain, std::shared_ptr<SharedBody> gzip, bool plain_promised,
                       bool gzip_promised)
    : step_(std::move(step)),
      compressible_(compressible && !length),
      length_(length),
      plain_(std::move(plain)),
      plain_promised_(plain_promised),
      gzip_promised_(gzip_promised),
      gzip_(std::move(gzip)),
      zipper_(gzip_ ? std::make_unique<GzipStream>(kGzipLevel) : nullptr),
      decided_(gzip_ != nullptr || !compressible_) {}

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

void SharedCopy::follow(std::weak_ptr<void> alive, std::function<void(const std::string& why)> cut, std::string holder) {
  std::lock_guard lock(mu_);
  std::erase_if(followers_, [](const Follower& f) { return f.alive.expired(); });
  followers_.push_back({std::move(alive), std::move(cut), std::move(holder)});
}

void SharedCopy::readers(std::vector<std::string>& accounts) const {
  std::lock_guard lock(mu_);
  for (const Follower& f : followers_)
    if (!f.alive.expired()) accounts.push_back(f.holder);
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
  if (!why_.empty()) return end({why_, std::nullopt, why_errno_});
  if (!more) return end({more.error().text(), more.error(), 0});
  if (*more) return pool.post_long([self = shared_from_this(), &pool] { self->step(pool); });
  if (!flush() || !finish()) return end({why_.empty() ? "the reply could not be ended" : why_, std::nullopt, why_errno_});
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
  if (plain_goes && !put(*plain_, bytes)) return false;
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

// A full disk is asked for room (copies that may go given up) as long as it finds some; only then
// does the write fail.
bool SharedCopy::put(SharedBody& body, std::string_view bytes) {
  while (!body.append(bytes)) {
    const int err = errno;
    if (disk_full(err) && room_ && room_->make_room()) continue;
    // The plain form's room goes to the gzip form, which is then all there is to write.
    if (disk_full(err) && drop_plain(err)) {
      if (&body == plain_.get()) return true;
      continue;
    }
    return refuse(folder_refused(err), err);
  }
  return true;
}

// Only where nobody was promised the plain form (its heads wait for the whole body) and the gzip
// form is being made: its readers are refused before their heads, for the room it lacked, and the
// copy goes on for those who admit gzip.
bool SharedCopy::drop_plain(int folder_errno) {
  if (plain_promised_ || !gzip_ || plain_->look().failed) return false;
  plain_->end(false, "the temporary folder's disk has room only for the compressed list", folder_errno);
  return true;
}

bool SharedCopy::zip(std::string_view bytes, GzipStream::Flush mode) {
  if (!zipper_ || zipper_->write(bytes, mode, [this](std::string_view b) { return put(*gzip_, b); })) return true;
  return why_.empty() ? refuse("the reply's compressor failed") : false;
}

// The first bytes show whether gzip pays, as for whole replies a sample decides. Where it does, the
// gzip form is made beside the body as it goes, once for every reader that admits it; where its
// file cannot be made, every reader gets the body as it is.
void SharedCopy::decide(std::string_view first) {
  std::shared_ptr<SharedBody> zipped;
  if (compressible_ && shrinks_enough(first)) {
    bool reserved = false;
    if (auto file = open_body_file(*room_, 0, reserved)) {
      zipped = std::shared_ptr<SharedBody>(new SharedBody(std::move(file), room_));
      zipped->taken(kRoomProbe);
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

bool SharedCopy::refuse(std::string why, int folder_errno) {
  if (why_.empty()) {
    why_ = std::move(why);
    why_errno_ = folder_errno;
  }
  return false;
}

}  // namespace kivo::server::http
