/*
 * Drives the Dispatcher through bind_method, as real bindings do, so that decoding, the call
 * itself and the encoding of results are tested together. One fake object counts how often its
 * method is reached and can hold calls until they meet, and another throws in several ways. The
 * tests cover refusal before a method runs, overlapping calls, exceptions turned into errors, and
 * the order in which objects are listed.
 */
#include "bind/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace kivo::bind {
namespace {

// A record argument with a narrow number field, so that a value too large for it can be tried:
// Code holds at most 255, and 300 must be refused.
struct LoginInput {
  std::string Email;
  std::uint8_t Code = 0;
  KIVO_RECORD(LoginInput);
};
KIVO_RECORD_FIELDS(LoginInput, KIVO_F(Email), KIVO_F(Code))

struct Fake {
  // Counts entries into Greet only, before its own check of the email, so a call the method itself
  // rejects still counts.
  std::atomic<int> calls{0};
  Result<std::string> Greet(LoginInput in, std::int64_t n) {
    ++calls;
    if (in.Email.empty()) return fail("email is required");
    return in.Email + "#" + std::to_string(n) + "/" + std::to_string(in.Code);
  }
  std::int64_t Count() const { return 42; }
  Result<void> Nothing() { return {}; }
  // Returns once `n` calls are inside it at the same time, or gives up after a generous wait.
  std::string Meet(std::int64_t n) {
    std::unique_lock lock(mutex);
    ++inside;
    met.notify_all();
    // Waiting releases the mutex, which lets the next call in. The count never goes down, so once
    // n is reached each waiting call sees the condition hold, and the last to arrive does not
    // wait.
    bool all = met.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= n; });
    return all ? "met" : "alone";
  }
  std::mutex mutex;
  std::condition_variable met;
  std::int64_t inside = 0;
};

TEST(Dispatcher, DecodesByPositionAndRejectsBeforeTheMethodRuns) {
  Fake fake;
  Dispatcher d;
  bind_method(d, "AuthAPI", "Greet", fake, &Fake::Greet, {"input", "n"});
  bind_method(d, "AuthAPI", "Count", fake, &Fake::Count);
  bind_method(d, "AuthAPI", "Nothing", fake, &Fake::Nothing);

  // For success want is the result's JSON text, for failure the error's text. In the first case
  // the keys match the fields whatever their case: n is 3 and Code is 7, which gives a@b#3/7.
  struct Case {
    const char* method;
    const char* args;
    bool ok;
    const char* want;
  } cases[] = {
      {"Greet", R"([{"email":"a@b","CODE":7}, 3])", true, R"("a@b#3/7")"},
      {"Greet", R"([{"Email":""}, 1])", false, "email is required"},
      {"Greet", R"([{"Email":"x"}])", false, "backend.AuthAPI.Greet: expected 2 arguments, got 1"},
      {"Greet", R"([{"Email":"x"}, 1, 2])", false, "backend.AuthAPI.Greet: expected 2 arguments, got 3"},
      {"Greet", R"([{"Code":300}, 1])", false, "argument 1: LoginInput.Code: cannot decode number 300 into uint8"},
      {"Greet", R"([{"Email":"x"}, "1"])", false, "argument 2: cannot decode string into int64"},
      {"Count", "[]", true, "42"},
      {"Nothing", "[]", true, "null"},
      {"Missing", "[]", false, "unknown method backend.AuthAPI.Missing"},
  };
  for (const auto& c : cases) {
    int before = fake.calls;
    auto r = d.call("AuthAPI", c.method, c.args);
    ASSERT_EQ(r.has_value(), c.ok) << c.args;
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.want) << c.args;
    bool reached = fake.calls != before;
    // The empty email is the one failure that comes from inside Greet; its other failures must
    // leave the counter unchanged.
    bool decodable = c.ok || std::string(c.want) == "email is required";
    if (std::string(c.method) == "Greet") {
      EXPECT_EQ(reached, decodable) << c.args;
    }
  }
}

TEST(Dispatcher, CallsOnSeparateThreadsOverlap) {
  Fake fake;
  Dispatcher d;
  bind_method(d, "Quotation", "Meet", fake, &Fake::Meet, {"n"});
  // Each call waits inside the method for the other: they only both return "met" when the
  // dispatcher lets them run at the same time.
  auto a = std::async(std::launch::async, [&] { return d.call("Quotation", "Meet", "[2]"); });
  // The async policy forces a thread for each call; a deferred one would run only at get(), after
  // the other had finished waiting.
  auto b = std::async(std::launch::async, [&] { return d.call("Quotation", "Meet", "[2]"); });
  // If calls ran one at a time, the first would count 1, wait out the 30 seconds and answer
  // "alone", while the second would count 2 and answer "met".
  EXPECT_EQ(a.get().value(), "\"met\"");
  EXPECT_EQ(b.get().value(), "\"met\"");
}

// Index and Unwrap throw standard exceptions, from at() and from value() on a failed Result. Odd
// throws an int, which only the catch-all in call can take, so its error ends without a reason.
struct Faulty {
  std::int64_t Index(std::int64_t i) {
    std::vector<std::int64_t> v{1, 2, 3};
    return v.at(static_cast<std::size_t>(i));
  }
  std::string Unwrap(bool ok) {
    Result<std::string> r = ok ? Result<std::string>("fine") : fail("no value");
    return r.value();
  }
  std::int64_t Odd() { throw 7; }
};

// An exception out of one call ends that call with an error; the dispatcher answers the next.
TEST(Dispatcher, AnExceptionBecomesThatCallsError) {
  Faulty faulty;
  Dispatcher d;
  bind_method(d, "Quotation", "Index", faulty, &Faulty::Index, {"i"});
  bind_method(d, "Quotation", "Unwrap", faulty, &Faulty::Unwrap, {"ok"});
  bind_method(d, "Quotation", "Odd", faulty, &Faulty::Odd);
  struct Case {
    const char* method;
    const char* args;
    bool ok;
    const char* want;  // the result, or the start of the error's text
  } cases[] = {
      {"Index", "[9]", false, "backend.Quotation.Index: internal error: "},
      {"Index", "[1]", true, "2"},
      {"Unwrap", "[false]", false, "backend.Quotation.Unwrap: internal error: "},
      {"Unwrap", "[true]", true, R"("fine")"},
      {"Odd", "[]", false, "backend.Quotation.Odd: internal error"},
  };
  for (const auto& c : cases) {
    auto r = d.call("Quotation", c.method, c.args);
    ASSERT_EQ(r.has_value(), c.ok) << c.method << c.args;
    // Failures are compared by their start only, because the rest is the exception's own text,
    // which depends on the standard library.
    if (c.ok)
      EXPECT_EQ(*r, c.want);
    else
      EXPECT_TRUE(r.error().text().starts_with(c.want)) << r.error().text();
  }
}

TEST(Dispatcher, ListsObjectsInRegistrationOrder) {
  Fake fake;
  Dispatcher d;
  bind_method(d, "Quotation", "Count", fake, &Fake::Count);
  bind_method(d, "AuthAPI", "Nothing", fake, &Fake::Nothing);
  bind_method(d, "Quotation", "Greet", fake, &Fake::Greet, {"input", "n"});
  // Quotation is registered on both sides of AuthAPI yet is listed once, and first, although
  // AuthAPI sorts before it. Its second method keeps its place after Count.
  auto objs = d.objects();
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[0].name, "Quotation");
  EXPECT_EQ(objs[0].methods[1].name, "Greet");
  EXPECT_EQ(objs[0].methods[1].arity, 2u);
  EXPECT_EQ(objs[1].name, "AuthAPI");
}

}  // namespace
}  // namespace kivo::bind
