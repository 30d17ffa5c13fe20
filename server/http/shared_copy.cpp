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

// An unnamed file with room for a first piece; null with errno set when the folder refused it. A
// full disk is asked to make room (others' copies given up) before the folder's answer stands.
std::shared_ptr<const Response::OpenFile> open_body_file(const SharedCopy::MakeRoom& make_room) {
  for (;;) {
    const int fd = unnamed_temp_file("kivo-reply", kRoomProbe);
    if (fd >= 0) return std::make_shared<const Response::OpenFile>(fd);
    const int err = errno;
    if (!disk_full(err) || !make_room || !make_room()) {
      errno = err;
      return nullptr;
    }
  }
}

std::string folder_refused(int err) { return std::string("the temporary folder refused the reply: ") + std::strerror(err); }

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
  return true;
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
void SharedBody::end(bool finished, std::string why) {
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
    }
    wake.swap(waiting_);
  }
  if (!finished) empty_file();
  for (auto& w : wake) w();
}

// Its readers see it failed before they read the shorter file, so none takes it for the body.
void SharedBody::empty_file() {
  while (::ftruncate(fd(), 0) < 0 && errno == EINTR) {
  }
}

std::expected<std::shared_ptr<SharedCopy>, int> SharedCopy::Make(Step step, bool compressible,
                                                                  std::optional<std::uint64_t> length,
                                                                  MakeRoom make_room) {
  auto file = open_body_file(make_room);
  if (!file) return std::unexpected(errno);
  auto plain = std::shared_ptr<SharedBody>(new SharedBody(std::move(file)));
  auto copy = std::shared_ptr<SharedCopy>(new SharedCopy(std::move(step), compressible, length, std::move(plain)));
  copy->make_room_ = std::move(make_room);
  return copy;
}

std::shared_ptr<SharedCopy> SharedCopy::Whole(std::shared_ptr<const Response::OpenFile> file, std::uint64_t length) {
  auto plain = std::shared_ptr<SharedBody>(new SharedBody(std::move(file)));
  plain->written_ = length;
  plain->seen_.ready = length;
  plain->seen_.finished = true;
  auto copy = std::shared_ptr<SharedCopy>(new SharedCopy(nullptr, false, length, std::move(plain)));
  copy->started_ = true;
  copy->begun_ = true;
  copy->decided_ = true;
  return copy;
}

SharedCopy::SharedCopy(Step step, bool compressible, std::optional<std::uint64_t> length,
                       std::shared_ptr<SharedBody> plain)
    : step_(std::move(step)), compressible_(compressible && !length), length_(length), plain_(std::move(plain)) {}

SharedCopy::~SharedCopy() = default;

void SharedCopy::start(WorkerPool& pool) {
  {
    std::lock_guard lock(mu_);
    if (started_) return;
    started_ = true;
    pool_ = &pool;
    if (held_ || begun_) return;
    begun_ = true;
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
    if (!started_ || begun_) return;
    begun_ = true;
    pool = pool_;
  }
  pool->post([self = shared_from_this(), pool] { self->step(*pool); });
}

void SharedCopy::follow(std::weak_ptr<void> alive, std::function<void(const std::string& why)> cut) {
  std::lock_guard lock(mu_);
  std::erase_if(followers_, [](const Follower& f) { return f.alive.expired(); });
  followers_.push_back({std::move(alive), std::move(cut)});
}

void SharedCopy::retire(ReplyFailure failure) {
  std::vector<Follower> followers;
  {
    std::lock_guard lock(mu_);
    if (retired_) return;
    retired_ = true;
    followers.swap(followers_);
  }
  // The readers are told first, then the files emptied: a reader that reads the emptied file has
  // been told why already. The producer, between steps or in one, sees retired_ at its next write or
  // step.
  fail_bodies(failure);
  for (const Follower& f : followers)
    if (!f.alive.expired()) f.cut(failure.why);
}

void SharedCopy::fail_bodies(const ReplyFailure& failure) {
  {
    std::lock_guard lock(mu_);
    if (!failure_) failure_ = failure;
  }
  for (const auto& body : bodies()) body->end(false, failure.why);
}

std::vector<std::shared_ptr<SharedBody>> SharedCopy::bodies() const {
  std::lock_guard lock(mu_);
  if (gzip_) return {gzip_, plain_};
  return {plain_};
}

bool SharedCopy::given_up() const {
  std::lock_guard lock(mu_);
  return retired_ || failure_.has_value() || plain_->look().failed;
}

ReplyFailure SharedCopy::failure() const {
  std::lock_guard lock(mu_);
  if (failure_) return *failure_;
  return {plain_->look().why, std::nullopt, 0};
}

void SharedCopy::reader_gone() {
  std::lock_guard lock(mu_);
  unread_ = true;
}

std::shared_ptr<SharedBody> SharedCopy::body_for(bool admits_gzip) const {
  std::lock_guard lock(mu_);
  return admits_gzip && gzip_ ? gzip_ : plain_;
}

bool SharedCopy::decided() const {
  std::lock_guard lock(mu_);
  return decided_;
}

// One step of the producer, then the next queued behind the other long work, so a body being made
// holds no worker between its first step and its last.
void SharedCopy::step(WorkerPool& pool) {
  std::optional<ReplyFailure> stop;
  {
    std::lock_guard lock(mu_);
    if (retired_) stop = failure_.value_or(ReplyFailure{"the copy was given up", std::nullopt, 0});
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
    if (retired_) stop = failure_ ? failure_->why : "the copy was given up";
  }
  if (!stop.empty()) return refuse(stop);
  if (!decided()) decide(bytes);
  if (length_ && (body_bytes_ += bytes.size()) > *length_) return refuse("the reply's producer wrote more than its length");
  if (!put(*plain_, bytes)) return false;
  if (!zip(bytes, flush ? GzipStream::Flush::kSync : GzipStream::Flush::kNone)) return false;
  // Readers are woken once per flush, not for every buffer the producer fills: each wake-up is a
  // switch of threads on both sides. The first bytes are told at once, so that the readers' heads
  // go while the rest of the first part is still being made.
  if (flush || !told_) {
    told_ = true;
    if (gzip_) gzip_->publish();
    plain_->publish();
  }
  return true;
}

// A full disk is asked for room (copies of older states given up) as long as it finds some; only
// then does the write fail.
bool SharedCopy::put(SharedBody& body, std::string_view bytes) {
  while (!body.append(bytes)) {
    const int err = errno;
    if (!disk_full(err) || !make_room_ || !make_room_()) return refuse(folder_refused(err), err);
  }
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
    if (auto file = open_body_file(make_room_)) {
      zipped = std::shared_ptr<SharedBody>(new SharedBody(std::move(file)));
      zipper_ = std::make_unique<GzipStream>(kGzipLevel);
    }
  }
  std::lock_guard lock(mu_);
  gzip_ = std::move(zipped);
  decided_ = true;
}

bool SharedCopy::finish() {
  if (!decided()) decide({});
  if (!zip({}, GzipStream::Flush::kEnd)) return false;
  if (length_ && body_bytes_ != *length_) return refuse("the reply's producer wrote less than its length");
  if (gzip_) gzip_->end(true, {});
  plain_->end(true, {});
  return true;
}

// The producer goes at once, and all it holds (a database read, a slot) with it; a body ended short
// says why to every reader, and none of them ever looks whole. The bodies fail before the producer
// goes, so that whoever learns it went (its maker, through what it held) finds the copy given up.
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
