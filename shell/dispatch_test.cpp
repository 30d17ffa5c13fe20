/*
 * Calls bound methods by object and method name with their arguments as JSON text, and checks the
 * JSON or error text that comes back. Each test binds methods of one Fake to a fresh dispatcher.
 * Greet counts its own runs, which lets the first test tell an error raised while decoding
 * arguments from one the method returned itself.
 */
#include "shell/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace kivo::shell {
namespace {

struct LoginInput {
  std::string Email;
  // One byte wide, so the row with 300 must fail while decoding instead of wrapping to 44.
  std::uint8_t Code = 0;
  KIVO_RECORD(LoginInput);
};
KIVO_RECORD_FIELDS(LoginInput, KIVO_F(Email), KIVO_F(Code))

struct Fake {
  std::atomic<int> calls{0};
  Result<std::string> Greet(LoginInput in, std::int64_t n) {
    // Counted before the check, so a run that ends in the email error still counts.
    ++calls;
    if (in.Email.empty()) return fail("email is required");
    return in.Email + "#" + std::to_string(n) + "/" + std::to_string(in.Code);
  }
  std::int64_t Count() const { return 42; }
  Result<void> Nothing() { return {}; }
  std::string Slow(std::int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return "done";
  }
};

TEST(Dispatcher, DecodesByPositionAndRejectsBeforeTheMethodRuns) {
  Fake fake;
  Dispatcher d;
  bind_method(d, "AuthAPI", "Greet", fake, &Fake::Greet);
  bind_method(d, "AuthAPI", "Count", fake, &Fake::Count);
  bind_method(d, "AuthAPI", "Nothing", fake, &Fake::Nothing);

  // want is the JSON result when ok, otherwise the whole error text. The first row's keys, email
  // and CODE, match the fields in spite of their case.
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
    // The counter runs on across rows, so each row compares against its own starting value.
    int before = fake.calls;
    auto r = d.call("AuthAPI", c.method, c.args);
    ASSERT_EQ(r.has_value(), c.ok) << c.args;
    EXPECT_EQ(c.ok ? *r : r.error().text(), c.want) << c.args;
    bool reached = fake.calls != before;
    bool decodable = c.ok || std::string(c.want) == "email is required";
    if (std::string(c.method) == "Greet") {
      EXPECT_EQ(reached, decodable) << c.args;
    }
  }
}

TEST(Dispatcher, CallsOnSeparateThreadsOverlap) {
  Fake fake;
  Dispatcher d;
  bind_method(d, "Quotation", "Slow", fake, &Fake::Slow);
  auto start = std::chrono::steady_clock::now();
  auto a = std::async(std::launch::async, [&] { return d.call("Quotation", "Slow", "[300]"); });
  auto b = std::async(std::launch::async, [&] { return d.call("Quotation", "Slow", "[300]"); });
  EXPECT_EQ(a.get().value(), "\"done\"");
  EXPECT_EQ(b.get().value(), "\"done\"");
  // Two 300 ms sleeps in a row take at least 600 ms, so finishing under 550 shows they overlapped.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));
}

TEST(Dispatcher, ListsObjectsInRegistrationOrder) {
  Fake fake;
  Dispatcher d;
  bind_method(d, "Quotation", "Count", fake, &Fake::Count);
  bind_method(d, "AuthAPI", "Nothing", fake, &Fake::Nothing);
  bind_method(d, "Quotation", "Greet", fake, &Fake::Greet);
  auto objs = d.objects();
  ASSERT_EQ(objs.size(), 2u);
  EXPECT_EQ(objs[0].name, "Quotation");
  // Greet was bound after AuthAPI's method, yet joins the existing Quotation entry as its second.
  EXPECT_EQ(objs[0].methods[1].name, "Greet");
  EXPECT_EQ(objs[0].methods[1].arity, 2u);
  EXPECT_EQ(objs[1].name, "AuthAPI");
}

}  // namespace
}  // namespace kivo::shell
