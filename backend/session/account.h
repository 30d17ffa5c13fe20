// The account the session token was issued to, as the service named it, and who hears when the
// person signs in as someone else or signs out. What the desktop keeps for an account on this
// computer (the archive list) is keyed by it and let go of through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kivo::backend {

struct Account {
  std::string service;  // the service's base address
  std::int64_t id = 0;
  std::string email;
  bool operator==(const Account&) const = default;
};

// The account the current session token belongs to; nullopt while nobody is signed in, and after a
// start until the service has confirmed the saved token (a session check), since only the service
// can say whose it is.
std::optional<Account> SignedInAccount();

// The service issued or confirmed `token` for `account`. Watchers hear of it when the account is
// not the one they heard of last.
void NoteSignedIn(const std::string& token, Account account);

// The person signed out. A session that lapsed is not a sign-out: the same person signs in again,
// and what is kept for them stays; this is only for the person's own word.
void NoteSignedOut();

// Called with the account now signed in, or nullopt at a sign-out, on the thread that noted it. A
// watcher must not start or end a watch.
using AccountWatcher = std::function<void(const std::optional<Account>& now)>;
// Watches until the handle is let go of; letting go waits for a call under way.
[[nodiscard]] std::shared_ptr<void> WatchAccount(AccountWatcher watcher);

}  // namespace kivo::backend
