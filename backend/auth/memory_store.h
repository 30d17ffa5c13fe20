// Test support: an in-memory credential store to put in place of the Secret Service.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "backend/auth/keyring.h"

namespace kivo::auth::testing {

class MemoryStore {
 public:
  // Installs itself as credentialStore() and puts the previous operations back on destruction.
  MemoryStore();
  ~MemoryStore();
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;

  // The secret under (service, user), if any.
  std::optional<std::string> secret(const std::string& service, const std::string& user) const;
  void put(const std::string& service, const std::string& user, const std::string& secret);
  // Every operation fails with this error from now on (nullopt: succeed again).
  void fail_with(std::optional<Error> error);
  // Called inside get() after the secret has been read (to interleave a concurrent operation).
  void on_get(std::function<void()> hook);
  // Called inside remove() before the entry goes.
  void on_remove(std::function<void()> hook);
  int calls() const;

 private:
  CredentialStore previous_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<Error> failure_;
  std::function<void()> get_hook_;
  std::function<void()> remove_hook_;
  int calls_ = 0;
};

}  // namespace kivo::auth::testing
