#include "backend/session/account.h"

#include <list>
#include <mutex>

#include "backend/session/session.h"

namespace kivo::backend {
namespace {

struct Noted {
  std::string token;
  Account account;
};

std::mutex noted_mu;
std::optional<Noted> noted;  // under noted_mu

// Held while watchers are called, so that a watch let go of is never called after.
std::mutex watchers_mu;
std::list<AccountWatcher> watchers;  // under watchers_mu
std::optional<Account> last_heard;   // under watchers_mu: what the watchers heard last

void tell(const std::optional<Account>& now, bool only_when_changed) {
  std::lock_guard lock(watchers_mu);
  if (only_when_changed && last_heard == now) return;
  last_heard = now;
  for (const AccountWatcher& w : watchers) w(now);
}

}  // namespace

std::optional<Account> SignedInAccount() {
  const std::string token = SessionToken();
  std::lock_guard lock(noted_mu);
  // A token set by other means than a sign-in the service answered belongs to nobody known here.
  if (token.empty() || !noted || noted->token != token) return std::nullopt;
  return noted->account;
}

void NoteSignedIn(const std::string& token, Account account) {
  {
    std::lock_guard lock(noted_mu);
    noted = Noted{token, account};
  }
  tell(account, true);
}

void NoteSignedOut() {
  {
    std::lock_guard lock(noted_mu);
    noted.reset();
  }
  tell(std::nullopt, false);
}

std::shared_ptr<void> WatchAccount(AccountWatcher watcher) {
  std::list<AccountWatcher>::iterator at;
  {
    std::lock_guard lock(watchers_mu);
    at = watchers.insert(watchers.end(), std::move(watcher));
  }
  return std::shared_ptr<void>(nullptr, [at](void*) {
    std::lock_guard lock(watchers_mu);
    watchers.erase(at);
  });
}

}  // namespace kivo::backend
