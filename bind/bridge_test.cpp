/*
 * Checks the parts of the bridge that work without a window: the envelope a page call is answered
 * in, and the two filters that say which addresses may leave the program or load in the web view.
 * The envelope test binds a small object to a real Dispatcher, so a reply carries the error texts
 * that dispatch makes. The filters take only an address and are tried on good and bad ones.
 */
#include "bind/bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kivo::bind {
namespace {

// Say fails through its Result and Boom by throwing, so both ways an error can reach the envelope
// are tried.
struct Echo {
  Result<std::string> Say(std::string text) {
    if (text.empty()) return fail("nothing to say");
    return text;
  }
  std::string Boom() { throw std::runtime_error("boom"); }
};

TEST(Bridge, AnswersCallsInTheEnvelopeThePageReads) {
  // The bound invokers hold a reference to this object, so it must outlive the calls made through
  // the dispatcher.
  Echo echo;
  Dispatcher d;
  bind_method(d, "AuthAPI", "Say", echo, &Echo::Say, {"text"});
  bind_method(d, "AuthAPI", "Boom", echo, &Echo::Boom);
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"object":"AuthAPI","method":"Say","args":["hi"]})", R"({"result":"hi"})"},
      {R"({"object":"AuthAPI","method":"Say","args":[""]})", R"({"error":"nothing to say"})"},
      {R"({"object":"AuthAPI","method":"Say"})", R"({"error":"backend.AuthAPI.Say: expected 1 arguments, got 0"})"},
      {R"({"object":"AuthAPI","method":"Say","args":{"a":1}})", R"({"error":"backend.AuthAPI.Say: arguments must be a JSON array"})"},
      {R"({"object":"AuthAPI"})", R"({"error":"a call needs an object and a method name"})"},
      {R"(["AuthAPI","Say"])", R"({"error":"a call must be a JSON object"})"},
      {R"({"object":"AuthAPI","method":"Boom","args":[]})", R"({"error":"backend.AuthAPI.Boom: internal error: boom"})"},
  };
  // Replies are compared as whole text, spacing included. A request without args counts as zero
  // arguments, hence "got 0".
  for (const auto& c : cases) EXPECT_EQ(answer_call(d, c.request), c.reply) << c.request;
  // Text that is not JSON at all is refused with the parser's own words.
  EXPECT_TRUE(answer_call(d, "{oops").starts_with(R"({"error":")"));
}

TEST(Bridge, LetsOnlyHttpsAndMailtoLeaveTheProgram) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://kivo.example/releases", true},
      {"HTTPS://kivo.example", true},
      {"https://user@kivo.example:8443/x?y#z", true},
      {"mailto:sales@kivo.example", true},
      {"http://kivo.example", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///path", false},
      {"https://:443/", false},
      {"https://kivo.example/a b", false},
      {"https://kivo.example/\n", false},
      {"mailto:", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_url_allowed(c.url), c.allowed) << c.url;
}

TEST(Bridge, KeepsTheWebViewOnTheAppsOwnPages) {
  EXPECT_TRUE(page_navigation_allowed("kivo://app/"));
  EXPECT_TRUE(page_navigation_allowed("kivo://app/index.html?x=1"));
  EXPECT_TRUE(page_navigation_allowed("about:srcdoc"));
  EXPECT_FALSE(page_navigation_allowed("kivo://other/"));
  EXPECT_FALSE(page_navigation_allowed("https://kivo.example/"));
  EXPECT_FALSE(page_navigation_allowed("kivo://app.evil/"));
}

}  // namespace
}  // namespace kivo::bind
