// The writers of the temporary folder beside its owner, each over an owner of the test's own whose
// disk and clock only the test moves, so that what a test shows never depends on how fast the
// machine runs it: a copy promised to its readers that outgrew its claim, and a file given up for
// room before its reader's head went.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/temp_file.h"
#include "server/http/shared_copy.h"
#include "server/http/worker_pool.h"
#include "server/temp_room.h"
#include "server/testing/server_fixture.h"

namespace kivo::server {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A disk the test sets: what files outside the one watched hold, and that file's own length (read
// from it, as it is written on the threads of long work), under a clock that moves when told.
struct Disk {
  std::mutex mu;
  std::uint64_t capacity = 0;
  std::uint64_t others = 0;
  int watched = -1;
  RoomClock::Clock::time_point now = RoomClock::Clock::now();
  // Calls that decided an ask of their own (a look decides nobody's in particular).
  int asks = 0;

  std::uint64_t used() {
    std::lock_guard lock(mu);
    struct stat st {};
    const std::uint64_t file = watched >= 0 && ::fstat(watched, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return others + file;
  }
  void advance(RoomClock::Clock::duration by) {
    std::lock_guard lock(mu);
    now += by;
  }
  int asked() {
    std::lock_guard lock(mu);
    return asks;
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
  void between(Point point, std::uint64_t asker) override {
    if (point != Point::kAsked || asker == 0) return;
    std::lock_guard lock(disk_->mu);
    ++disk_->asks;
  }

 private:
  std::shared_ptr<Disk> disk_;
};

// Whether pred comes true before a test's own time runs out, `meanwhile` run before each look.
bool eventually(const std::function<bool()>& pred, const std::function<void()>& meanwhile = [] {}) {
  for (const auto until = SteadyClock::now() + testing::kSuiteWait; SteadyClock::now() < until;) {
    meanwhile();
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

bool waiting(const TempRoom& room, std::uint64_t share) {
  for (const auto& w : room.books().waiting)
    if (w.share == share) return true;
  return false;
}

// A list copy's heads go with its first bytes once its claim is held; a body that then proves
// longer than the claim asks for the rest in line. While the folder answers that ask busy (a writer
// at work holds the room, and will give it back), the copy asks again rather than cut its reader,
// and once the room comes it is whole, its reader never cut.
TEST(PromisedCopyRoomTest, ABodyLongerThanItsClaimAsksAgainWhileTheFolderIsBusyAndItsReaderIsNotCut) {
  constexpr std::uint64_t kFirst = 64 * 1024, kClaim = 256 * 1024, kBody = 512 * 1024, kWriter = 1024 * 1024;
  constexpr auto kWait = 1000ms;
  auto disk = std::make_shared<Disk>();
  // Room for the copy's first bytes and claim and a little more, beside what the writer holds.
  disk->capacity = TempRoom::kSlack + 4 * TempRoom::kSlackPerFile + kFirst + kClaim + kWriter + 64 * 1024;
  TempRoom room(std::make_unique<DiskWorld>(disk));
  auto writer = room.share();
  ASSERT_TRUE(writer->take(kWriter));
  writer->wrote(kWriter);
  {
    std::lock_guard lock(disk->mu);
    disk->others = kWriter;
  }
  auto share = room.share();
  auto made = http::SharedCopy::Make(
      [step = 0](ReplyWriter& out) mutable -> Result<bool> {
        auto& copy = static_cast<http::SharedCopy&>(out);
        switch (step++) {
          case 0:
            if (!copy.reserve_first(kFirst)) return fail("no room for the first bytes");
            copy.claim(kClaim);
            return true;
          case 1: {
            const std::string bytes(kBody, 'k');
            return out.write(bytes) && out.flush();
          }
          default:
            return false;
        }
      },
      false, std::nullopt, share, kWait);
  ASSERT_TRUE(made);
  std::shared_ptr<http::SharedCopy> copy = *made;
  {
    std::lock_guard lock(disk->mu);
    disk->watched = copy->body()->fd();
  }
  auto reader = std::make_shared<int>(0);
  std::atomic<bool> cut{false};
  copy->follow(reader, [&cut](const std::string&) { cut = true; }, nullptr);
  http::WorkerPool pool(1, 1);
  copy->start(pool);
  auto failed = [&] { return copy->body()->look().failed; };

  // Its claim was granted and its readers promised; the rest of its body waits for room.
  ASSERT_TRUE(eventually([&] { return waiting(room, share->id()) || failed(); })) << "it never asked for the rest";
  ASSERT_FALSE(failed()) << copy->failure().why;
  EXPECT_TRUE(copy->promised());
  // Its wait runs out while the writer still holds the room: busy, not full.
  const int asked = disk->asked();
  ASSERT_TRUE(eventually([&] { return disk->asked() > asked || failed(); },
                         [&] {
                           disk->advance(kWait + TempRoom::kLookAgain);
                           room.look();
                         }));
  EXPECT_FALSE(failed()) << "refused busy once, its reader was cut: " << copy->failure().why;
  EXPECT_FALSE(cut);
  // The writer ends: the room comes, and the copy is whole.
  writer->give_back_all();
  {
    std::lock_guard lock(disk->mu);
    disk->others = 0;
  }
  ASSERT_TRUE(eventually([&] { return copy->life() == http::SharedCopy::Life::kWhole || failed(); },
                         [&] { room.look(); }));
  EXPECT_EQ(copy->life(), http::SharedCopy::Life::kWhole) << copy->failure().why;
  EXPECT_EQ(copy->body()->look().ready, kBody);
  EXPECT_FALSE(cut);
}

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
