/*
 * Checks the session token functions against an in-memory store, then the sorting of Secret
 * Service failures, and finally the real libsecret operations with a bus address that leads
 * nowhere. Each MemoryStore replaces the process-wide operations while it is in scope, so it has
 * to be declared before the first call meant to reach it. For the same reason these tests cannot
 * run on parallel threads of one process.
 */
#include "backend/auth/keyring.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <optional>

#include "backend/auth/memory_store.h"

namespace kivo::auth {
namespace {

using testing::MemoryStore;

TEST(Keyring, EntryLivesUnderServiceAndUser) {
  MemoryStore store;
  ASSERT_TRUE(SaveSessionToken("tok-1"));
  EXPECT_EQ(store.secret("kivo-app", "session"), "tok-1");
  EXPECT_EQ(LoadSessionToken().value(), "tok-1");
  ASSERT_TRUE(DeleteSessionToken());
  EXPECT_EQ(store.secret("kivo-app", "session"), std::nullopt);
}

TEST(Keyring, NothingStoredIsNotAnError) {
  MemoryStore store;
  EXPECT_EQ(LoadSessionToken().value(), "");
  EXPECT_TRUE(DeleteSessionToken());
  // A machine without a running Secret Service counts as one with nothing stored.
  store.fail_with(wrap_detail(ErrKeyringUnavailable, "The name org.freedesktop.secrets was not provided"));
  EXPECT_EQ(LoadSessionToken().value(), "");
  EXPECT_TRUE(DeleteSessionToken());
  // Saving cannot pass over a missing store as the other two do, since the token would be lost
  // without notice.
  auto saved = SaveSessionToken("tok");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().text().starts_with("save session token: no secret service is available")) << saved.error().text();
}

TEST(Keyring, StoreFailuresAreWrapped) {
  MemoryStore store;
  // A plain error has neither ErrNotFound nor ErrKeyringUnavailable in its chain, so load and
  // delete must report it too.
  store.fail_with(Error("keyring is locked"));
  auto save = SaveSessionToken("t");
  auto load = LoadSessionToken();
  auto del = DeleteSessionToken();
  ASSERT_FALSE(save);
  ASSERT_FALSE(load);
  ASSERT_FALSE(del);
  EXPECT_EQ(save.error().text(), "save session token: keyring is locked");
  EXPECT_EQ(load.error().text(), "load session token: keyring is locked");
  EXPECT_EQ(del.error().text(), "delete session token: keyring is locked");
}

TEST(Keyring, OversizedTokenIsRefused) {
  MemoryStore store;
  // Both sides of the limit: 2560 bytes are stored, 2561 are refused.
  ASSERT_TRUE(SaveSessionToken(std::string(kMaxSecretBytes, 'a')));
  auto r = SaveSessionToken(std::string(kMaxSecretBytes + 1, 'b'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "save session token: data passed to Set was too big");
  EXPECT_TRUE(is(r.error(), ErrSetDataTooBig));
  // The first token is still there, which shows that the refused one never reached the store.
  EXPECT_EQ(store.secret("kivo-app", "session"), std::string(kMaxSecretBytes, 'a'));
}

// Only a Secret Service that cannot be reached counts as "nothing stored"; one that answered with a
// refusal, a time-out or a dismissed prompt makes loading and deleting fail.
TEST(Keyring, WhichSecretServiceFailuresMeanNoStore) {
  struct Case {
    const char* name;
    GQuark domain;
    int code;
    bool unavailable;
  };
  const Case cases[] = {
      {"no owner of the service name", G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, true},
      {"name has no owner", G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER, true},
      {"no session bus socket", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, true},
      {"bus refused the connection", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
      {"bus could not be launched", G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, true},
      {"access denied", G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, false},
      {"no reply", G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, false},
      {"timed out", G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT, false},
      {"unlock prompt dismissed", G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
      {"i/o timed out", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, false},
      {"collection locked", SECRET_ERROR, SECRET_ERROR_IS_LOCKED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = SecretServiceError(c.domain, c.code, "store said no");
    EXPECT_EQ(is(e, ErrKeyringUnavailable), c.unavailable);
    MemoryStore store;
    // With an entry present, the outcome below comes from the injected error and not from
    // ErrNotFound.
    store.put("kivo-app", "session", "tok");
    store.fail_with(e);
    auto load = LoadSessionToken();
    auto del = DeleteSessionToken();
    // For an unreachable store both calls succeed although the operation failed; for the other
    // cases the same failure has to surface.
    EXPECT_EQ(load.has_value(), c.unavailable);
    EXPECT_EQ(del.has_value(), c.unavailable);
    if (!c.unavailable) {
      EXPECT_EQ(del.error().text(), "delete session token: store said no");
    }
  }
}

// The real Secret Service operations, with no session bus to reach.
TEST(Keyring, NoSecretServiceRunning) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the setenv below may invalidate the pointer that getenv returned. An unset
  // variable is kept apart from an empty one, so that it can be unset again.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivo-test-bus", 1);
  // auto drops the reference, so this is a copy that survives the assignment on the next line.
  auto previous = credentialStore();
  credentialStore() = SecretServiceStore();

  auto load = LoadSessionToken();
  auto del = DeleteSessionToken();
  auto save = SaveSessionToken("tok");

  // Everything is put back before the assertions, because a failing ASSERT leaves the test at once
  // and would hand the changed environment and operations to later tests.
  credentialStore() = previous;
  if (saved)
    setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  else
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

  ASSERT_TRUE(load) << load.error().text();
  EXPECT_EQ(*load, "");
  EXPECT_TRUE(del) << del.error().text();
  ASSERT_FALSE(save);
  // Only the prefix is compared, as the rest of the text comes from the libraries.
  EXPECT_TRUE(save.error().text().starts_with("save session token: ")) << save.error().text();
}

}  // namespace
}  // namespace kivo::auth
