#include "server/temp_room.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/errors.h"
#include "server/testing/broken_resources.h"

namespace kivo::server {
namespace {

using namespace std::chrono_literals;

// The owner's books against the disk they stand for, on each kind of disk the folder may be on. The
// owner is the process's one owner of $TMPDIR, pointed at a disk of the test's own: nothing else in
// this program asks it for room.
class TempRoomTest : public ::testing::TestWithParam<testing::DiskKind> {
 protected:
  static constexpr std::size_t kDisk = std::size_t{16} << 20;

  void SetUp() override {
    disk_.emplace(kDisk, false, GetParam());
    if (!disk_->mounted()) GTEST_SKIP() << disk_->refused();
  }

  static TempRoom& room() { return TempRoom::Folder(); }

  // The most the owner grants one new file now: its idea of what the folder has free.
  std::uint64_t largestGrant() {
    // Twice the disk, so that an owner granting what the disk does not have shows as such.
    std::uint64_t granted = 0, refused = 2 * disk_->free_bytes() + 1;
    while (refused - granted > 1) {
      const std::uint64_t mid = granted + (refused - granted) / 2;
      (room().share()->take(mid) ? granted : refused) = mid;
    }
    return granted;
  }

  // A file of the folder, named as the server's own are, its name gone at once.
  int makeFile() {
    std::string path = disk_->path() + "/kivo-room-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
  }

  // Writes bytes of granted room to fd, counting them written as they land, as a writer of the
  // folder does; false where the disk refused a byte of it.
  static bool writeGranted(int fd, RoomShare& share, std::uint64_t bytes) {
    const std::string block(64 * 1024, 'k');
    while (bytes > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, block.size()));
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) return false;
      share.wrote(n);
      bytes -= n;
    }
    return true;
  }

  std::optional<testing::SmallDisk> disk_;
};

INSTANTIATE_TEST_SUITE_P(Disks, TempRoomTest, ::testing::ValuesIn(testing::kDiskKinds), testing::DiskKindNamed{});

// A file granted room, written whole and cut back to nothing leaves the books where the disk is:
// the disk has all its room again, and the owner grants all of it again while the file's share
// still lives, whether the file's blocks were only promised (delayed allocation) or on the disk.
TEST_P(TempRoomTest, AFileWrittenAndCutLeavesTheBooksAsTheDisk) {
  const std::uint64_t on_disk = disk_->free_bytes();
  const std::uint64_t whole = largestGrant();
  EXPECT_LE(whole, on_disk) << "the owner grants room the disk does not have";
  ASSERT_GT(whole, on_disk / 2);
  struct Case {
    const char* name;
    std::uint64_t bytes;
    bool synced;
  };
  for (const Case& c : {Case{"all the room, on the disk", whole, true}, Case{"all the room, promised", whole, false},
                        Case{"an odd part of it", whole / 3 + 1234, false}}) {
    SCOPED_TRACE(c.name);
    const auto share = room().share();
    ASSERT_TRUE(share->take(c.bytes));
    const int fd = makeFile();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(writeGranted(fd, *share, c.bytes)) << "a write within granted room was refused";
    if (c.synced) ::fsync(fd);
    // Written bytes are the disk's, counted once: what the owner grants now is what the disk has,
    // less no more than the room it keeps aside for the file system's own blocks.
    const std::uint64_t rest = largestGrant();
    EXPECT_LE(rest, whole - c.bytes);
    EXPECT_GE(rest + (std::uint64_t{64} << 10), whole - c.bytes) << "the written file is counted twice";
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    share->give_back(c.bytes);
    EXPECT_EQ(disk_->free_bytes(), on_disk) << "the cut file kept blocks";
    EXPECT_TRUE(room().share()->take(whole)) << "the whole room is not granted again";
    EXPECT_EQ(largestGrant(), whole);
    ::close(fd);
  }
}

// A refused ask takes nothing of the disk: on a disk a written file nearly fills, asks for just more
// than is left, and for more than the whole disk, are refused as a full disk (no file may go), and
// the disk's free space and the owner's grants are as they were.
TEST_P(TempRoomTest, ARefusedAskLeavesTheDiskAsItWas) {
  const std::uint64_t whole = largestGrant();
  const auto filling = room().share();
  const std::uint64_t filled = whole - (std::uint64_t{256} << 10);
  ASSERT_TRUE(filling->take(filled));
  const int fd = makeFile();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(writeGranted(fd, *filling, filled));
  const std::uint64_t on_disk = disk_->free_bytes();
  const std::uint64_t left = largestGrant();
  ASSERT_GT(left, 0u);
  // Past what is free, the room the filling writer holds comes back when its request ends: busy.
  // Past what the disk could ever hold: full.
  const struct {
    std::uint64_t asked;
    const Error& refusal;
  } cases[] = {{left + 1, ErrRoomHeld}, {left + 4096, ErrRoomHeld}, {std::uint64_t{kDisk} * 4, ErrDiskFull}};
  for (const auto& [asked, refusal] : cases) {
    SCOPED_TRACE(asked);
    const auto share = room().share();
    const Result<void> taken = share->take(asked);
    ASSERT_FALSE(taken);
    EXPECT_TRUE(is(taken.error(), refusal)) << taken.error().text();
    std::optional<Result<void>> answered;
    share->ask(asked, 0ms, [&](Result<void> r) { answered = std::move(r); });
    ASSERT_TRUE(answered) << "a refusal with no wait was not answered at once";
    EXPECT_FALSE(*answered);
    EXPECT_EQ(share->bytes(), 0u);
    EXPECT_EQ(disk_->free_bytes(), on_disk) << "the refused ask kept part of the disk";
    EXPECT_EQ(largestGrant(), left);
  }
  ::close(fd);
}

// A storm of refused asks beside small files written and cut again and again: no small file is ever
// refused while the disk shows room for it many times over, and after the storm the disk and the
// books are as before it.
TEST_P(TempRoomTest, SmallFilesThatFitAreGrantedThroughAStormOfRefusals) {
  const std::uint64_t on_disk = disk_->free_bytes();
  const std::uint64_t whole = largestGrant();
  constexpr std::uint64_t kSmall = 64 * 1024;
  constexpr int kWriters = 4, kRounds = 150;
  std::atomic<int> writers_done{0}, refused_small{0}, refused_big{0}, broken{0};
  std::atomic<std::uint64_t> free_at_refusal{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const auto share = room().share();
        if (!share->take(kSmall)) {
          ++refused_small;
          free_at_refusal = disk_->free_bytes();
          continue;
        }
        const int fd = makeFile();
        if (fd < 0 || !writeGranted(fd, *share, kSmall) || ::ftruncate(fd, 0) != 0) ++broken;
        share->give_back(kSmall);
        if (fd >= 0) ::close(fd);
      }
      ++writers_done;
    });
  for (const std::uint64_t big : {whole + kSmall, std::uint64_t{kDisk} * 2})
    threads.emplace_back([&, big] {
      while (writers_done < kWriters) {
        const auto share = room().share();
        if (!share->take(big)) ++refused_big;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused_small.load(), 0) << "a small file was refused while the disk showed " << free_at_refusal << " bytes free";
  EXPECT_EQ(broken.load(), 0) << "a write within granted room failed";
  EXPECT_GT(refused_big.load(), 0);
  EXPECT_EQ(disk_->free_bytes(), on_disk);
  EXPECT_EQ(largestGrant(), whole);
}

// A share may go while the owner is in the middle of its work: a file's last reference dropped from
// inside its own can_go, hold or give_up, or an asker's from inside its done, on the asker's thread
// (the room there at once) or on the owner's (the asker waited for it). Nothing deadlocks or
// crashes, the asker is granted, and the books are as the disk once both are gone.
TEST_P(TempRoomTest, ASharePutDownFromInsideTheOwnersCallsLeavesItWorking) {
  const std::uint64_t whole = largestGrant();
  enum class Drop { kCanGo, kHold, kGiveUp, kDone };
  struct Case {
    const char* name;
    Drop drop;
  };
  const Case cases[] = {{"in can_go", Drop::kCanGo}, {"in hold", Drop::kHold}, {"in give_up", Drop::kGiveUp},
                        {"in done", Drop::kDone}};
  // What holds a file's share, as a list's copy does; its callbacks reach it weakly.
  struct File {
    std::shared_ptr<RoomShare> share = TempRoom::Folder().share();
  };
  for (const bool waits : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (waits ? ", on the owner's thread" : ", on the asker's thread"));
      auto file = std::make_shared<File>();
      ASSERT_TRUE(file->share->take(whole));
      const std::weak_ptr<File> weak = file;
      // Until set, the file cannot go yet but will: the asker waits for it.
      std::atomic<bool> may{!waits};
      // The callback's own hold on the file is the last once this returns.
      auto dropHere = [&](Drop where) {
        if (c.drop == where) file.reset();
      };
      file->share->may_go({
          .can_go =
              [&] {
                if (!may) return false;
                const auto self = weak.lock();
                dropHere(Drop::kCanGo);
                return true;
              },
          .hold =
              [&](ReaderPace::Clock::time_point) {
                const auto self = weak.lock();
                dropHere(Drop::kHold);
                return RoomShare::Hold{};
              },
          .give_up =
              [&](const std::string&) {
                const auto self = weak.lock();
                if (self) self->share->give_back_all();
                dropHere(Drop::kGiveUp);
              },
          .what = "a test's file",
          .will_go = [&] { return !may; },
      });
      auto asker = room().share();
      std::promise<bool> answered;
      auto granted = answered.get_future();
      asker->ask(whole / 2, 1h, [&](Result<void> r) {
        if (c.drop == Drop::kDone) asker.reset();
        answered.set_value(r.has_value());
      });
      if (waits) {
        ASSERT_EQ(granted.wait_for(0s), std::future_status::timeout) << "the asker did not wait";
        may = true;
        room().share()->give_back(0);  // the owner looks again now rather than at its next round
      }
      EXPECT_TRUE(granted.get());
      if (c.drop != Drop::kDone) {
        EXPECT_TRUE(weak.expired()) << "the file outlived its last reference";
      }
      asker.reset();
      file.reset();
      EXPECT_EQ(largestGrant(), whole);
    }
}

}  // namespace
}  // namespace kivo::server
