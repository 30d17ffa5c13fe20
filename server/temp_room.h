// The temporary folder's room has one owner, which every writer of the folder asks: the archive
// list's copies, the replies made in steps, backups being downloaded and uploads held while their
// request runs. The disk is what bounds them all; when it is full, whoever writes asks the owner,
// and the owner gives up what may go (the copies of the list at older states of the archive, never
// the newest state's, never a backup's or an upload's file) in an order that no account wins by
// being fast: what goes first is what the account holding the most of the folder holds, its oldest
// first. An account holds what its own requests wrote and every copy one of its readers reads; a
// copy read by several accounts goes only once no copy is left whose readers all hold more.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kivo::server {

class TempRoom;

// How the room's books name a signed-in account.
std::string AccountHolder(std::int64_t account_id);

// What one writer holds of the folder: its files' bytes (written or reserved), and whose they are.
// It leaves the room's books when the last holder lets go of it, as its files go then too.
class RoomShare {
 public:
  RoomShare(const RoomShare&) = delete;
  RoomShare& operator=(const RoomShare&) = delete;

  // What its files take now; the owner reads it when it weighs accounts.
  void set_bytes(std::uint64_t bytes);
  void add_bytes(std::int64_t delta);
  std::uint64_t bytes() const;

  // A list's copy that is no longer the newest state's may go for another's room; state orders it
  // against a newer copy that asks.
  void may_go(bool yes);
  void set_state(std::int64_t state);

  // Reserves the blocks [offset, offset + length) of fd past its end, making room as needed: 0, or
  // the errno with which the disk refused once nothing that may go was left. The reservation is
  // counted as this share's.
  int reserve(int fd, off_t offset, off_t length);
  // Asks the owner for room for this share: whether something went, so a write the disk refused
  // is worth trying again.
  bool make_room();

 private:
  friend class TempRoom;
  RoomShare() = default;

  TempRoom* room_ = nullptr;
  std::uint64_t made_ = 0;  // its place among the shares made, for "oldest first"
  // A writer's own files: the account that made them. A copy's: the accounts reading it, and how
  // to give it up; the account that asked for it first stands for it until someone reads it.
  std::string account_;
  std::function<void(std::vector<std::string>&)> readers_;
  std::function<void()> give_up_;
  std::atomic<std::uint64_t> bytes_{0};
  // Under the room's lock.
  bool may_go_ = false;
  std::optional<std::int64_t> state_;
};

class TempRoom {
 public:
  // The one owner of the process's temporary folder ($TMPDIR, else /tmp).
  static TempRoom& Folder();

  // Files of a writer's own (a backup, an upload, a reply made for one request): never given up.
  std::shared_ptr<RoomShare> own(std::string account);
  // A copy of the list asked for by asker: held by whoever reads it (readers adds their accounts),
  // given up by give_up once it may go and room is needed.
  std::shared_ptr<RoomShare> copy(std::string asker, std::function<void(std::vector<std::string>&)> readers,
                                  std::function<void()> give_up);

  // Gives up the copy that goes first for asking's room; whether one went. Room goes only from
  // accounts that hold at least as much as the one asking: a copy whose readers include an account
  // holding less than the asker is not given up for it, so an account cannot take a lighter one's
  // room by asking first or faster.
  bool make_room(const RoomShare& asking);
  // Whether the disk could take bytes more for asking once everything that may go for it went.
  bool could_hold(const RoomShare& asking, std::uint64_t bytes);
  // What the list's copies hold now, whether they may go or not: a writer refused for room is told
  // whether the instance's own lists hold the room, which only they can give back.
  std::uint64_t copies_bytes();

 private:
  TempRoom() = default;
  friend class RoomShare;
  std::shared_ptr<RoomShare> enter(std::shared_ptr<RoomShare> share);
  bool may_go_for(const RoomShare& share, const RoomShare& asking) const;

  std::mutex mu_;
  std::uint64_t made_ = 0;
  std::vector<std::weak_ptr<RoomShare>> shares_;
};

}  // namespace kivo::server
