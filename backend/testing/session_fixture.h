// Test support for the session and account tests: an in-memory credential store, the credential
// store switch off, no token in memory, and a stand-in service installed as the process client.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "backend/apiclient/client.h"
#include "backend/apiclient/fake_service.h"
#include "backend/auth/memory_store.h"
#include "backend/session/service_client.h"
#include "backend/session/session.h"

namespace kivo::backend::testing {

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    apiclient::GlobalInit();
    if (const char* v = std::getenv("KIVO_NO_KEYRING")) saved_switch_ = v;
    unsetenv("KIVO_NO_KEYRING");
    setSessionTokenMemory("");
    ConfigureAPI(apiclient::New(service.url(), SessionToken));
  }
  void TearDown() override {
    ConfigureAPI(nullptr);
    setSessionTokenMemory("");
    if (saved_switch_)
      setenv("KIVO_NO_KEYRING", saved_switch_->c_str(), 1);
    else
      unsetenv("KIVO_NO_KEYRING");
  }

  std::optional<std::string> stored() const { return store.secret("kivo-app", "session"); }
  void remember(const std::string& token) { store.put("kivo-app", "session", token); }
  // A new process: nothing in memory, the credential store as it was.
  void restart() { setSessionTokenMemory(""); }

  apiclient::testing::FakeService service;
  auth::testing::MemoryStore store;

 private:
  std::optional<std::string> saved_switch_;
};

}  // namespace kivo::backend::testing
