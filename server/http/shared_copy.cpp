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

// An unnamed file with room for a first piece; null with errno set when the folder refused it.
std::shared_ptr<const Response::OpenFile> open_body_file() {
  const int fd = unnamed_temp_file("kivo-reply", kRoomProbe);
  return fd < 0 ? nullptr : std::make_shared<const Response::OpenFile>(fd);
}

std::string folder_refused() { return std::string("the temporary folder refused the reply: ") + std::strerror(errno); }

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

bool SharedBody::append(std::string_view bytes) {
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
// file) is what giving it up must free.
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
  for (auto& w : wake) w();
}

std::expected<std::shared_ptr<SharedCopy>, int> SharedCopy::Make(Step step, bool compressible,
                                                                  std::optional<std::uint64_t> length) {
  auto file = open_body_file();
  if (!file) return std::unexpected(errno);
  auto plain = std::shared_ptr<SharedBody>(new SharedBody(std::move(file)));
  return std::shared_ptr<SharedCopy>(new SharedCopy(std::move(step), compressible, length, std::move(plain)));
}

std::shared_ptr<SharedCopy> SharedCopy::Whole(std::shared_ptr<const Response::OpenFile> file, std::uint64_t length) {
  auto plain = std::shared_ptr<SharedBody>(new SharedBody(std::move(file)));
  plain->written_ = length;
  plain->seen_.ready = length;
  plain->seen_.finished = true;
  auto copy = std::shared_ptr<SharedCopy>(new SharedCopy(nullptr, false, length, std::move(plain)));
  copy->started_ = true;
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
  }
  step(pool);
}

void SharedCopy::follow(std::weak_ptr<void> alive, std::function<void(const std::string& why)> cut) {
  std::lock_guard lock(mu_);
  std::erase_if(followers_, [](const Follower& f) { return f.alive.expired(); });
  followers_.push_back({std::move(alive), std::move(cut)});
}

void SharedCopy::retire(std::string why) {
  std::vector<Follower> followers;
  {
    std::lock_guard lock(mu_);
    if (retired_) return;
    retired_ = true;
    retired_why_ = why;
    followers.swap(followers_);
  }
  for (const Follower& f : followers)
    if (!f.alive.expired()) f.cut(why);
  // The producer may be between steps or in one: it sees retired_ at its next write or step. The
  // readers are told now.
  fail_bodies(why);
}

void SharedCopy::fail_bodies(const std::string& why) {
  std::shared_ptr<SharedBody> zipped;
  {
    std::lock_guard lock(mu_);
    zipped = gzip_;
  }
  if (zipped) zipped->end(false, why);
  plain_->end(false, why);
}

bool SharedCopy::given_up() const {
  std::lock_guard lock(mu_);
  return retired_ || plain_->look().failed;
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
  std::string stop;
  {
    std::lock_guard lock(mu_);
    if (retired_) stop = retired_why_;
    else if (stop_when_unread_ && unread_) stop = "the client left";
  }
  if (!stop.empty()) return end(stop);
  Result<bool> more = false;
  try {
    more = step_(*this);
  } catch (const std::exception& e) {
    more = fail(std::string("the reply's producer threw: ") + e.what());
  } catch (...) {
    more = fail("the reply's producer threw");
  }
  if (!why_.empty()) return end(why_);
  if (!more) return end(more.error().text());
  if (*more) return pool.post_long([self = shared_from_this(), &pool] { self->step(pool); });
  if (!flush() || !finish()) return end(why_.empty() ? "the reply could not be ended" : why_);
  end({});
}

bool SharedCopy::drain(std::string_view bytes, bool flush) {
  std::string stop;
  {
    std::lock_guard lock(mu_);
    if (retired_) stop = retired_why_;
  }
  if (!stop.empty()) return refuse(stop);
  if (!decided()) decide(bytes);
  if (length_ && (body_bytes_ += bytes.size()) > *length_) return refuse("the reply's producer wrote more than its length");
  if (!plain_->append(bytes)) return refuse(folder_refused());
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

bool SharedCopy::zip(std::string_view bytes, GzipStream::Flush mode) {
  if (!zipper_ ||
      zipper_->write(bytes, mode, [this](std::string_view b) { return gzip_->append(b) || refuse(folder_refused()); }))
    return true;
  return why_.empty() ? refuse("the reply's compressor failed") : false;
}

// The first bytes show whether gzip pays, as for whole replies a sample decides. Where it does, the
// gzip form is made beside the body as it goes, once for every reader that admits it; where its
// file cannot be made, every reader gets the body as it is.
void SharedCopy::decide(std::string_view first) {
  std::shared_ptr<SharedBody> zipped;
  if (compressible_ && shrinks_enough(first)) {
    if (auto file = open_body_file()) {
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
// says why to every reader, and none of them ever looks whole.
void SharedCopy::end(std::string why) {
  step_ = nullptr;
  zipper_.reset();
  if (!why.empty()) fail_bodies(why);
}

bool SharedCopy::refuse(std::string why) {
  if (why_.empty()) why_ = std::move(why);
  return false;
}

}  // namespace kivo::server::http
