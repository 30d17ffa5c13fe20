// The writers of the temporary folder beside its owner, over an owner of the test's own whose disk
// and clock only the test moves, so that what a test shows never depends on how fast the machine
// runs it: a file given up for room before its reader's head went.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/temp_file.h"
#include "server/http/shared_copy.h"
#include "server/temp_room.h"
#include "server/testing/server_fixture.h"

namespace kivo::server {
namespace {

// A disk the test sets: what files outside the one watched hold, and that file's own length (read
// from it), under a clock that stands still.
struct Disk {
  std::mutex mu;
  std::uint64_t capacity = 0;
  std::uint64_t others = 0;
  int watched = -1;
  RoomClock::Clock::time_point now = RoomClock::Clock::now();

  std::uint64_t used() {
    std::lock_guard lock(mu);
    struct stat st {};
    const std::uint64_t file = watched >= 0 && ::fstat(watched, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return others + file;
  }
};

class DiskWorld final : public TempRoom::World {
 public:
  explicit DiskWorld(std::shared_ptr<Disk> disk) : disk_(std::move(disk)) {}
  std::optional<std::uint64_t> free_bytes() override {
    const std::uint64_t used = disk_->used();
    return used < disk_->capacity ? disk_->capacity - used : 0;
  }
  RoomClock::Clock::time_point now() override {
    std::lock_guard lock(disk_->mu);
    return disk_->now;
  }

 private:
  std::shared_ptr<Disk> disk_;
};

// A file being downloaded (a backup) that the folder's owner gives up for another's room before
// its reader's head went is answered 503 "busy" with a Retry-After: the same request asked again
// is served. Never 507, whose text tells an administrator to free a disk that held the file until
// a moment ago.
TEST(GivenUpFileTest, AFileGivenUpBeforeItsHeadIsAnsweredBusyNotDiskFull) {
  constexpr std::uint64_t kFile = 256 * 1024;
  auto disk = std::make_shared<Disk>();
  disk->capacity = TempRoom::kSlack + 4 * TempRoom::kSlackPerFile + kFile + 64 * 1024;
  TempRoom room(std::make_unique<DiskWorld>(disk));
  const int fd = unnamed_temp_file("kivo-test-given-up");
  ASSERT_GE(fd, 0);
  auto file = std::make_shared<const Response::OpenFile>(fd, room.share(), "backups");
  const std::string bytes(kFile, 'b');
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(file->room()->take(kFile));
  file->room()->wrote(kFile);
  {
    std::lock_guard lock(disk->mu);
    disk->watched = fd;
  }
  std::shared_ptr<http::SharedCopy> copy = http::SharedCopy::Whole(file, kFile, file->room(), "backups");
  // Another writer needs more than the disk has free: the file, which nobody reads yet, goes for it.
  auto other = room.share();
  ASSERT_TRUE(other->take(kFile)) << "the file was not given up for it";
  ASSERT_TRUE(copy->given_up());

  testing::ServerFixture f("folder_writers");
  f.server().router().get("/v1/test/given-up", [copy](RequestContext&, const Request&) -> Result<Response> {
    Response reply;
    reply.content_type = "application/octet-stream";
    reply.shared = copy;
    return reply;
  }, {.access = Access::kPublic});
  httplib::Client client(f.base_url());
  auto r = client.Get("/v1/test/given-up");
  ASSERT_TRUE(r) << "the connection was dropped";
  EXPECT_EQ(r->status, 503) << r->body;
  EXPECT_NE(r->body.find("\"code\":\"busy\""), std::string::npos) << r->body;
  EXPECT_FALSE(r->get_header_value("Retry-After").empty());
}

}  // namespace
}  // namespace kivo::server
