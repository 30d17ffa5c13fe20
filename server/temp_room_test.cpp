#include "server/temp_room.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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


// The owner's decisions in a world of the test's own: a disk whose free room the test sets and the
// manual clock, with files whose readers' time left the test scripts. Nothing runs on a thread of
// the owner's: a look happens where the test calls it.
class RoomDecisionTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kMiB = 1024 * 1024;
  // What the owner keeps aside beyond the bytes, for a test that wants the disk to have just so much.
  static constexpr std::uint64_t kAside = TempRoom::kSlack + 8 * TempRoom::kSlackPerFile;

  class World final : public TempRoom::World {
   public:
    explicit World(RoomDecisionTest& t) : t_(t) {}
    std::optional<std::uint64_t> free_bytes() override { return t_.free_; }
    RoomClock::Clock::time_point now() override { return t_.clock_.now(); }
    void between(Point at, std::uint64_t) override {
      if (t_.between_) t_.between_(at);
    }

   private:
    RoomDecisionTest& t_;
  };

  // A file written whole and read by clients, that may go for another's room.
  struct ReadFile {
    std::shared_ptr<RoomShare> share;
    std::uint64_t bytes = 0;
    std::optional<double> back;  // when its slowest reader is done, seconds from now (nullopt: never)
    std::optional<std::string> cut;  // why the owner chose it, once it did
  };
  std::shared_ptr<ReadFile> readFile(std::uint64_t bytes, std::optional<double> back,
                                     std::string what = "copies of the archive list") {
    auto f = std::make_shared<ReadFile>();
    f->share = written(bytes);
    f->bytes = bytes;
    f->back = back;
    std::weak_ptr<ReadFile> weak = f;
    f->share->may_go({
        .can_go = [] { return true; },
        .hold = [weak](ReaderPace::Clock::time_point) {
          const auto self = weak.lock();
          return self ? RoomShare::Hold{self->back, self->back} : RoomShare::Hold{};
        },
        .give_up = [this, weak](const std::string& chosen) {
          if (const auto self = weak.lock()) {
            self->cut = chosen;
            free_ += self->bytes;
            self->share->give_back_all();
          }
        },
        .what = std::move(what),
    });
    return f;
  }
  // A writer granted room and writing it (an upload, a dump): nothing the owner may cut.
  std::shared_ptr<RoomShare> written(std::uint64_t bytes) {
    auto share = room_.share();
    EXPECT_TRUE(share->take(bytes));
    free_ -= bytes;
    share->wrote(bytes);
    return share;
  }
  // The writer's request ends: its file leaves the disk.
  void ends(const std::shared_ptr<RoomShare>& share) {
    free_ += share->bytes();
    share->give_back_all();
  }

  struct Answer {
    std::optional<Result<void>> outcome;
    bool granted() const { return outcome && outcome->has_value(); }
    bool refused() const { return outcome && !outcome->has_value(); }
  };
  std::shared_ptr<Answer> ask(RoomShare& share, std::uint64_t bytes, std::chrono::milliseconds wait, bool owed = false) {
    auto answer = std::make_shared<Answer>();
    auto done = [answer](Result<void> r) { answer->outcome = std::move(r); };
    if (owed) share.ask_owed(bytes, wait, done);
    else share.ask(bytes, wait, done);
    return answer;
  }
  // Time passes, then the owner looks, as its thread does at least every kLookAgain.
  void after(std::chrono::milliseconds by) {
    clock_.advance(by);
    room_.look();
  }

  RoomClock::Manual clock_;
  std::uint64_t free_ = 0;
  // What happens in the world while an owner's call stands between two of its passes.
  std::function<void(TempRoom::World::Point)> between_;
  TempRoom room_{std::make_unique<World>(*this)};
};

// A file whose readers will be done within the asker's wait is waited for; once their pace slips
// past what is left of that wait, the file is judged as it would be for the same asker asking
// then: cut, and the asker served, the reason naming the readers' time and the wait left.
TEST_F(RoomDecisionTest, AFileWaitedForIsCutOnceItsReadersSlipPastTheWaitLeft) {
  struct Case {
    const char* name;
    double back_later;  // the readers' time left 6 s into the asker's 10 s wait
    bool cut;
  };
  for (const Case& c : {Case{"slipped past the 4 s left", 8.0, true}, Case{"still within the 4 s left", 3.0, false}}) {
    SCOPED_TRACE(c.name);
    free_ = 20 * kMiB;
    const auto file = readFile(16 * kMiB, 5.0);
    free_ = kAside + kMiB;
    const auto asker = room_.share();
    const auto answer = ask(*asker, 2 * kMiB, 10s);
    EXPECT_FALSE(answer->outcome) << "a file whose readers are done within the wait was not waited for";
    EXPECT_FALSE(file->cut);
    file->back = c.back_later;
    after(6s);
    if (c.cut) {
      ASSERT_TRUE(answer->granted()) << (answer->outcome ? answer->outcome->error().text() : "still waiting");
      ASSERT_TRUE(file->cut);
      EXPECT_NE(file->cut->find("8 s more at their pace, past the 4 s"), std::string::npos) << *file->cut;
    } else {
      EXPECT_FALSE(answer->outcome);
      EXPECT_FALSE(file->cut);
    }
  }
}

// An asker behind another whose own room cannot come before its wait runs out is answered at once
// and holds no place, whoever is ahead: a head waiting for readers about to finish, or an owed ask.
TEST_F(RoomDecisionTest, AnAskerBehindOthersWhoseRoomCannotComeIsAnsweredAtOnce) {
  struct Case {
    const char* name;
    bool owed_ahead;
    std::uint64_t behind;  // what the asker behind wants
    bool answered_now;
  };
  for (const Case& c : {Case{"behind a head waiting for readers", false, 3 * kMiB, true},
                        Case{"behind an owed ask", true, 3 * kMiB, true},
                        Case{"behind a head, its own room coming too", false, kMiB / 2, false}}) {
    SCOPED_TRACE(c.name);
    free_ = 20 * kMiB;
    const auto finishing = readFile(4 * kMiB, 2.0);
    free_ = kAside + kMiB;
    const auto head = room_.share(), behind = room_.share();
    // The head needs 4 MiB: the 1 MiB free and 3 of the 4 MiB the readers give back in 2 s. The
    // asker behind could have only the 1 MiB left after it.
    const auto first = ask(*head, 4 * kMiB, 5s, c.owed_ahead);
    ASSERT_FALSE(first->outcome);
    const auto second = ask(*behind, c.behind, 3s);
    EXPECT_EQ(second->outcome.has_value(), c.answered_now);
    if (c.answered_now) {
      ASSERT_TRUE(second->refused());
      EXPECT_TRUE(is(second->outcome->error(), ErrRoomHeld)) << second->outcome->error().text();
      EXPECT_EQ(room_.books().waiting.size(), 1u) << "the refused asker kept its place";
    }
    // The readers finish: the head is served, and the one behind (where it still waits) after it.
    free_ += finishing->bytes;
    finishing->share->give_back_all();
    after(TempRoom::kLookAgain);
    EXPECT_TRUE(first->granted());
    if (!c.answered_now) EXPECT_TRUE(second->granted());
    ends(head);
    ends(behind);
  }
}

// The head of the line is judged afresh at every look: once another program took room enough that
// what the readers it waits for give back no longer makes its room, it is answered then (the folder
// cannot hold it now: 507), not when its wait runs out, and the readers' file is left to them.
TEST_F(RoomDecisionTest, TheHeadIsAnsweredOnceAnotherProgramTookTheRoomItWaitedFor) {
  free_ = 20 * kMiB;
  const auto finishing = readFile(4 * kMiB, 3.0);
  free_ = kAside + kMiB;
  const auto head = room_.share();
  const auto answer = ask(*head, 4 * kMiB, 10s);
  ASSERT_FALSE(answer->outcome);
  after(1s);
  ASSERT_FALSE(answer->outcome) << "it did not wait for readers done within its wait";
  free_ = kAside / 2;  // another program took the free megabyte and more
  finishing->back = 2.0;
  after(TempRoom::kLookAgain);
  ASSERT_TRUE(answer->refused()) << "it held the line for room that can no longer come";
  EXPECT_TRUE(is(answer->outcome->error(), ErrDiskFull)) << answer->outcome->error().text();
  EXPECT_FALSE(finishing->cut);
  EXPECT_TRUE(room_.books().waiting.empty());
}

// Owed asks that follow one another hold the line for one owed ask's wait at most: after it, asks
// behind them are served from the room there is, while the owed asks still wait out their own waits.
TEST_F(RoomDecisionTest, OwedAsksTogetherHoldOthersBackForOneWaitAtMost) {
  free_ = 40 * kMiB;
  const auto upload = written(30 * kMiB);  // its room comes back when its request ends
  free_ = kAside + kMiB;
  std::vector<std::shared_ptr<RoomShare>> lists;
  std::vector<std::shared_ptr<Answer>> owed;
  std::vector<std::pair<int, bool>> takes;  // (tenths of a second, granted)
  for (int tenth = 0; tenth < 280; ++tenth) {
    if (tenth % 90 == 0) {
      lists.push_back(room_.share());
      owed.push_back(ask(*lists.back(), 4 * kMiB, 10s, true));
    }
    const auto small = room_.share();
    const bool granted = small->take(64 * 1024).has_value();
    takes.emplace_back(tenth, granted);
    small->give_back_all();
    if (tenth == 150) {
      // A larger upload too is served from what is free once the owed asks' hold ran out.
      const auto upload_after = room_.share();
      const auto answer = ask(*upload_after, kMiB / 4, 2s);
      EXPECT_TRUE(answer->granted()) << (answer->refused() ? answer->outcome->error().text() : "waits");
    }
    for (std::size_t i = 0; i < owed.size(); ++i)
      if (owed[i]->refused()) {
        EXPECT_GE(tenth, static_cast<int>(i) * 90 + 100) << "owed ask " << i << " refused before its wait ran out";
        EXPECT_TRUE(is(owed[i]->outcome->error(), ErrRoomHeld));
      }
    after(100ms);
  }
  int wrong = 0;
  for (const auto& [tenth, granted] : takes)
    if (granted != (tenth >= 100) && wrong++ < 3) ADD_FAILURE() << "a 64 KiB take at " << tenth / 10.0 << " s was " << (granted ? "granted" : "refused");
  EXPECT_EQ(wrong, 0) << "takes answered against the owed asks' one wait";
  ends(upload);
}

// An owed ask goes ahead of an asker whose room is still to come, but not ahead of one whose room
// came back to the disk before any look told it: that asker was provided for, and the owed ask is
// served from what is left after it, never from its room.
TEST_F(RoomDecisionTest, AnOwedAskNeverTakesTheRoomOfAnAskerWhoseRoomCameBack) {
  struct Case {
    const char* name;
    bool upload_ended;       // the room the asker waits for came back before the owed ask joined
    std::uint64_t owed_bytes;
    bool asker_granted_now;  // answered as the owed ask joins, before any look
    bool owed_granted_now;
  };
  // 1 MiB free and the upload's 2 MiB: the asker's 2 MiB is in sight; once the upload ended, 1 MiB
  // is left beyond it.
  for (const Case& c : {Case{"its room came back, not yet told", true, 3 * kMiB / 2, true, false},
                        Case{"its room still held by a writer at work", false, kMiB / 2, false, true}}) {
    SCOPED_TRACE(c.name);
    free_ = 20 * kMiB;
    const auto upload = written(2 * kMiB);
    free_ = kAside + kMiB;
    const auto waiting = room_.share(), list = room_.share();
    const auto asker = ask(*waiting, 2 * kMiB, 10s);
    ASSERT_FALSE(asker->outcome) << "it did not wait for the upload's room";
    if (c.upload_ended) ends(upload);  // no look yet: the asker has not been told
    const auto owed = ask(*list, c.owed_bytes, 10s, true);
    EXPECT_EQ(asker->granted(), c.asker_granted_now);
    EXPECT_EQ(owed->granted(), c.owed_granted_now);
    after(TempRoom::kLookAgain);
    if (c.upload_ended) {
      EXPECT_TRUE(asker->granted()) << "the owed ask took the room that had come back for the asker";
      EXPECT_FALSE(owed->outcome) << "the owed ask was answered though its room is still to come";
    } else {
      EXPECT_TRUE(owed->granted());
      EXPECT_FALSE(asker->outcome);
      ends(upload);
      after(TempRoom::kLookAgain);
      EXPECT_TRUE(asker->granted()) << (asker->refused() ? asker->outcome->error().text() : "still waiting");
    }
    ends(waiting);
    after(TempRoom::kLookAgain);
    EXPECT_TRUE(owed->granted()) << (owed->refused() ? owed->outcome->error().text() : "still waiting");
    ends(list);
    EXPECT_TRUE(room_.books().waiting.empty());
  }
}

// A file that is leaving the disk by itself gives its room back, though its own word on itself,
// given just before it began to leave, said it could not go: an ask that fits once it left is busy
// (and served then), not refused as one the folder could never hold; the newest list, which stays,
// leaves the same ask nothing but 507.
TEST_F(RoomDecisionTest, AnAskThatFitsOnceAFileLeftIsBusyNotFull) {
  struct Case {
    const char* name;
    bool leaving;
  };
  for (const Case& c : {Case{"a file leaving by itself", true}, Case{"the newest list, which stays", false}}) {
    SCOPED_TRACE(c.name);
    free_ = 20 * kMiB;
    const auto list = written(8 * kMiB);
    list->may_go({.can_go = [] { return false; },
                  .hold = [](ReaderPace::Clock::time_point) { return RoomShare::Hold{}; },
                  .give_up = [](const std::string&) {},
                  .what = "copies of the archive list"});
    // It begins to leave once the owner has weighed it, before the owner decides.
    between_ = [&](TempRoom::World::Point at) {
      if (c.leaving && at == TempRoom::World::Point::kWeighed) list->leaving();
    };
    free_ = kAside + kMiB;
    const auto asker = room_.share();
    const auto answer = ask(*asker, 4 * kMiB, 2s);
    between_ = nullptr;
    if (c.leaving) {
      EXPECT_FALSE(answer->outcome) << "refused: " << answer->outcome->error().text();
      ends(list);
      after(TempRoom::kLookAgain);
      EXPECT_TRUE(answer->granted()) << (answer->refused() ? answer->outcome->error().text() : "still waiting");
    } else {
      ASSERT_TRUE(answer->refused());
      EXPECT_TRUE(is(answer->outcome->error(), ErrDiskFull)) << answer->outcome->error().text();
      ends(list);
    }
    ends(asker);
  }
}

// A backup beside an upload: the upload's room comes back when its request ends, so the backup is
// kept in line for it (within its own wait), and is served from it ahead of the next upload that
// asks once the first ended. Where the upload outlasts the backup's wait, the backup is refused when
// its wait runs out, not before.
TEST_F(RoomDecisionTest, ABackupWaitsInLineForTheRoomAnUploadGivesBack) {
  for (const bool upload_ends : {true, false}) {
    SCOPED_TRACE(upload_ends ? "the upload ends within the wait" : "the upload outlasts the wait");
    free_ = 10 * kMiB;
    const auto upload = written(3 * kMiB / 2);
    free_ = kAside + kMiB / 2;
    const auto backup = room_.share();
    const auto dumped = ask(*backup, kMiB, 2s);
    EXPECT_FALSE(dumped->outcome) << "refused at once for room an upload gives back: "
                                  << (dumped->outcome && !*dumped->outcome ? dumped->outcome->error().text() : "");
    after(1s);
    EXPECT_FALSE(dumped->outcome);
    if (upload_ends) {
      ends(upload);
      // The account's next upload asks before the owner looks again: the backup's turn comes first.
      const auto next = room_.share();
      const auto again = ask(*next, 3 * kMiB / 2, 2s);
      EXPECT_FALSE(again->granted()) << "the next upload took the room the backup waits for";
      after(TempRoom::kLookAgain);
      EXPECT_TRUE(dumped->granted());
      ends(next);
    } else {
      after(1s);
      ASSERT_TRUE(dumped->refused());
      EXPECT_TRUE(is(dumped->outcome->error(), ErrRoomHeld));
      ends(upload);
    }
    ends(backup);
  }
}

// A 503 is true of every file it names: clients still hold backups and copies of the archive list,
// so it names both, the one holding most room first, all their room, and when enough of it for the
// ask is back at their readers' pace.
TEST_F(RoomDecisionTest, ABusyRefusalNamesEveryKindOfFileReadersHold) {
  free_ = 40 * kMiB;
  const auto list = readFile(2 * kMiB, 30.0);
  const auto backup = readFile(12 * kMiB, 40.0, "backups");
  // An older state's list may go itself: it cuts nothing anybody reads, so it is refused.
  const auto older = readFile(kMiB, 1.0);
  free_ = kAside;
  const auto answer = ask(*older->share, 3 * kMiB, 5s);
  ASSERT_TRUE(answer->refused());
  const auto* held = as<RoomHeldBy>(answer->outcome->error());
  ASSERT_NE(held, nullptr) << answer->outcome->error().text();
  EXPECT_EQ(held->what, "backups and copies of the archive list");
  EXPECT_EQ(held->bytes, 14 * kMiB);
  // The list's 2 MiB are back in 30 s, not enough; with the backup's, in 40.
  EXPECT_EQ(held->seconds, 40);
  EXPECT_FALSE(list->cut);
  EXPECT_FALSE(backup->cut);
}

// A reader's time left is measured at the pace it really took its bytes: one that took its first
// 64 KiB of 6 MiB within 20 ms is some 2 s from done, not 48.
TEST(ReaderTimeLeftTest, AReaderJustBegunIsMeasuredOverTheTimeItTook) {
  RoomClock::Manual clock;
  struct Case {
    const char* name;
    std::chrono::milliseconds after;
    std::uint64_t took;
    double low, high;
  };
  const Case cases[] = {{"fast from the start", 20ms, 64 * 1024, 1.5, 2.5},
                        {"slow over two seconds", 2000ms, 64 * 1024, 180, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderPace pace;
    pace.set_total(6 * 1024 * 1024);
    pace.headed();
    clock.advance(c.after);
    pace.took(c.took);
    const auto left = pace.seconds_left(clock.now());
    ASSERT_TRUE(left);
    EXPECT_GE(*left, c.low);
    EXPECT_LE(*left, c.high);
  }
}

}  // namespace
}  // namespace kivo::server
