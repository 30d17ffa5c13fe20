/*
 * Replaces the process-wide credential operations with three lambdas working on a map. The lambdas
 * capture this, so the object must outlive any call made through them, and nested instances have
 * to end in reverse order for each to restore what it found. One mutex guards the entries, the
 * injected error, the hooks and the counter. Hooks run with it released, so they may call back
 * into the store.
 */
#include "backend/auth/memory_store.h"

namespace kivo::auth::testing {

MemoryStore::MemoryStore() : previous_(credentialStore()) {
  credentialStore() = CredentialStore{
      [this](std::string_view service, std::string_view user, std::string_view secret) -> Result<void> {
        std::lock_guard lock(mu_);
        ++calls_;
        // Tested after the count, so a call that is made to fail still shows in calls().
        if (failure_) return fail(*failure_);
        entries_[{std::string(service), std::string(user)}] = std::string(secret);
        return {};
      },
      [this](std::string_view service, std::string_view user) -> Result<std::string> {
        std::unique_lock lock(mu_);
        ++calls_;
        if (failure_) return fail(*failure_);
        auto it = entries_.find({std::string(service), std::string(user)});
        std::optional<std::string> found;
        if (it != entries_.end()) found = it->second;
        // The result is already fixed and the hook copied when the lock goes, so a hook that
        // changes the entry does not alter what this call returns.
        auto hook = get_hook_;
        lock.unlock();
        if (hook) hook();
        if (!found) return fail(ErrNotFound);
        return *found;
      },
      [this](std::string_view service, std::string_view user) -> Result<void> {
        std::function<void()> hook;
        {
          std::lock_guard lock(mu_);
          hook = remove_hook_;
        }
        // Runs before the error and the entry are looked at, so a hook that calls put() or
        // fail_with() changes the outcome of this removal.
        if (hook) hook();
        std::lock_guard lock(mu_);
        ++calls_;
        if (failure_) return fail(*failure_);
        if (entries_.erase({std::string(service), std::string(user)}) == 0) return fail(ErrNotFound);
        return {};
      },
  };
}

MemoryStore::~MemoryStore() { credentialStore() = previous_; }

std::optional<std::string> MemoryStore::secret(const std::string& service, const std::string& user) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find({service, user});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void MemoryStore::put(const std::string& service, const std::string& user, const std::string& secret) {
  std::lock_guard lock(mu_);
  // Writes past the installed operations: it is not counted and works even while an error is
  // injected.
  entries_[{service, user}] = secret;
}

void MemoryStore::fail_with(std::optional<Error> error) {
  std::lock_guard lock(mu_);
  failure_ = std::move(error);
}

void MemoryStore::on_get(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  get_hook_ = std::move(hook);
}

void MemoryStore::on_remove(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  remove_hook_ = std::move(hook);
}

int MemoryStore::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace kivo::auth::testing
