/*
 * Exercises the two copies of the session token, in memory and in the credential store, through
 * the fixture's store. The tests switch that store off, count its calls, make it fail, and run
 * session calls from inside its hooks, which interleaves two operations in a fixed order without
 * threads.
 */
#include "backend/session/session.h"

#include "backend/testing/session_fixture.h"

namespace kivo::backend {
namespace {

using SessionTokenTest = testing::SessionFixture;

TEST_F(SessionTokenTest, OnlyExactlyOneSwitchesTheStoreOff) {
  struct Case {
    std::optional<std::string> value;
    bool store_used;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true}, {"1", false}, {"true", true}, {" 1", true}, {"0", true}, {"yes", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.value.value_or("(unset)"));
    if (tc.value)
      setenv("KIVO_NO_KEYRING", tc.value->c_str(), 1);
    else
      unsetenv("KIVO_NO_KEYRING");
    ASSERT_TRUE(SetSessionToken("remembered"));
    EXPECT_EQ(SessionToken(), "remembered");
    EXPECT_EQ(stored().has_value(), tc.store_used);
    // What is read after the restart shows whether the save reached the store or only memory.
    restart();
    EXPECT_EQ(SessionToken(), tc.store_used ? "remembered" : "");
    ASSERT_TRUE(ClearSessionToken());
    EXPECT_EQ(SessionToken(), "");
    store.put("kivo-app", "session", "left");  // the switch keeps the entry untouched by a clear
    ASSERT_TRUE(ClearSessionToken());
    EXPECT_EQ(stored().has_value(), !tc.store_used);
    // With the variable unset, the last clear also deletes the entry "left" that a switched-off
    // store kept, so the next case starts with nothing stored.
    unsetenv("KIVO_NO_KEYRING");
    ASSERT_TRUE(ClearSessionToken());
  }
}

TEST_F(SessionTokenTest, StoredTokenIsLoadedOnceThenServedFromMemory) {
  remember("from-last-run");
  int before = store.calls();
  EXPECT_EQ(SessionToken(), "from-last-run");
  EXPECT_EQ(SessionToken(), "from-last-run");
  // The first read loads the token and keeps it in memory, which answers the second.
  EXPECT_EQ(store.calls() - before, 1);
}

TEST_F(SessionTokenTest, NothingStoredIsAskedForAgain) {
  int before = store.calls();
  EXPECT_EQ(SessionToken(), "");
  EXPECT_EQ(SessionToken(), "");
  // An empty result is not remembered: memory stays empty, so each read asks the store again.
  EXPECT_EQ(store.calls() - before, 2);
  store.fail_with(Error("keyring is locked"));  // a failed load is silent
  EXPECT_EQ(SessionToken(), "");
}

TEST_F(SessionTokenTest, ClearingWhenNothingIsStoredSucceeds) { EXPECT_TRUE(ClearSessionToken()); }

TEST_F(SessionTokenTest, StoreFailuresLeaveMemoryChanged) {
  auto r = SetSessionToken(std::string(2561, 't'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "save session token: data passed to Set was too big");
  // Memory is set before the save is tried, so the refused token is still the current one.
  EXPECT_EQ(SessionToken(), std::string(2561, 't'));
  EXPECT_FALSE(stored().has_value());

  store.fail_with(Error("keyring is locked"));
  auto c = ClearSessionToken();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "delete session token: keyring is locked");
  store.fail_with(std::nullopt);
  EXPECT_EQ(SessionToken(), "");
}

TEST_F(SessionTokenTest, LoadOverlappingAClearDoesNotBringTheTokenBack) {
  // The clear lands while the load is on its way back from the credential store.
  remember("old");
  // The hook calls back into the session code, which works because SessionToken holds no lock
  // while it loads. The flag limits the clear to the first load.
  store.on_get([] {
    static bool once = false;
    if (!once) {
      once = true;
      (void)ClearSessionToken();
    }
  });
  // The clear moved the generation past the value noted before the load, so the loaded "old" is
  // dropped and the empty memory returned.
  EXPECT_EQ(SessionToken(), "");
  store.on_get(nullptr);
  EXPECT_EQ(SessionToken(), "");
  EXPECT_FALSE(stored().has_value());
}

TEST_F(SessionTokenTest, LoadStartedDuringAClearDoesNotBringTheTokenBack) {
  // The load starts after memory was emptied but before the stored entry is gone.
  remember("old");
  // The starting value tells a hook that never ran from one that read an empty token.
  std::string seen_during_clear = "unset";
  // While the delete runs, the count of clears under way is 1, so this read returns empty without
  // asking the store.
  store.on_remove([&] { seen_during_clear = SessionToken(); });
  ASSERT_TRUE(ClearSessionToken());
  store.on_remove(nullptr);
  EXPECT_EQ(seen_during_clear, "");
  EXPECT_EQ(SessionToken(), "");
}

TEST_F(SessionTokenTest, LoadOverlappingASignInKeepsTheNewToken) {
  remember("old");
  store.on_get([] {
    static bool once = false;
    if (!once) {
      once = true;
      setSessionTokenMemory("new");
    }
  });
  // The sign-in changed the generation during the load, so memory's "new" wins over the loaded
  // "old".
  EXPECT_EQ(SessionToken(), "new");
  store.on_get(nullptr);
  EXPECT_EQ(SessionToken(), "new");
}

}  // namespace
}  // namespace kivo::backend
