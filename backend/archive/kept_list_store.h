// The archive list last read, kept on this computer across a restart with the validator it came
// with, so the first read after a start can name it and an unchanged archive is answered in a few
// bytes instead of crossing the link again whole. One list at most, of one account: it is the
// person's own data, readable by their OS account alone and let go of when they sign out or
// someone else signs in.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backend/session/account.h"
#include "base/error.h"

namespace kivo::backend {

class KeptListStore {
 public:
  // The list is kept in dir (made 0700 when missing), headed by program_version: a list another
  // build of the program kept is never trusted to be in the shape this one writes.
  KeptListStore(std::string dir, std::string program_version);

  // <user cache folder>/kivo/archive, as the XDG rules name the cache folder.
  static Result<std::string> defaultDir();

  struct Kept {
    std::string validator;
    std::string rows;  // the page's JSON, as it was given to the page
  };
  // The list kept for owner; nullopt when there is none. What cannot be shown (damaged, cut short,
  // of another version, another account's) is deleted and nullopt returned: it is read again.
  std::optional<Kept> load(const Account& owner) const;
  // Replaces the list kept, as long as owner is still the account signed in: a read that ends after
  // its owner signed out keeps nothing. Written whole or not at all.
  Result<void> save(const Account& owner, std::string_view validator, std::string_view rows) const;
  // Deletes the list kept.
  Result<void> drop() const;
  // Deletes the list kept unless it is owner's.
  Result<void> dropUnlessFor(const Account& owner) const;

  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  std::string version_;
  // One writer or deleter at a time: a save never lands after the drop that followed its check.
  mutable std::mutex mu_;
};

}  // namespace kivo::backend
