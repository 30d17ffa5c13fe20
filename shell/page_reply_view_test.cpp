// A real web view (run under a virtual display) whose page asks for long answers back to back, each
// answered as the window answers a call: made on a thread of its own, then handed over on the main
// thread through hand_to_page. A reply whose value lives outside the message's own virtual machine
// brings the process down within a few long answers (the engine frees the string twice), so the
// process living to the end is half of what this shows; the page getting every answer whole is the
// other half. Nothing here waits for a length of time: the page's pace is whatever the machine's is.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <thread>

#include "shell/page_reply.h"

namespace kivo::shell {
namespace {

// Answer i as host and page both spell it: every tenth a short one, the others three long ones
// (about 2 MiB, a list of some ten thousand quotations; one beyond ASCII, which the engine holds in
// 16 bits) over and over, as the archive's list comes back the same each time it is opened. A long
// answer equal to one handed over before is where a value from another virtual machine is freed
// twice: the window with such a reply ended at the fourth answer here.
constexpr int kCalls = 100;
constexpr char kAnswerRule[] = R"(
  const answer_for = (i) => {
    if (i % 10 === 9) return `${i}: short`;
    const list = i % 3;
    return `list ${list}:` + "x".repeat(2 * 1024 * 1024 + list) + (list === 1 ? "\u2713" : ".");
  };)";

std::string answer_for(int i) {
  if (i % 10 == 9) return std::to_string(i) + ": short";
  const int list = i % 3;
  return "list " + std::to_string(list) + ":" + std::string(std::size_t{2} * 1024 * 1024 + list, 'x') +
         (list == 1 ? "\u2713" : ".");
}

// The page asks `in_flight` calls at a time, each next one as soon as one is answered, and says at
// the end which answers were not as asked.
std::string page(int in_flight) {
  return std::string("<!doctype html><script>") + kAnswerRule + R"(
  (async () => {
    const wrong = [];
    let next = 0;
    const ask = async () => {
      while (next < )" + std::to_string(kCalls) + R"() {
        const i = next++;
        const got = await window.webkit.messageHandlers.answer.postMessage(i);
        if (got !== answer_for(i)) wrong.push(i);
      }
    };
    await Promise.all(Array.from({ length: )" + std::to_string(in_flight) + R"( }, ask));
    window.webkit.messageHandlers.verdict.postMessage(`${next} asked, wrong: [${wrong.join(",")}]`);
  })();
</script>)";
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  const int i = jsc_value_to_int32(message);
  answer_message(message, reply, [i] { return answer_for(i); });
  return TRUE;
}

struct Outcome {
  std::string verdict;
  bool web_process_ended = false;
  GMainLoop* loop = nullptr;
};

void on_verdict(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer outcome_ptr) {
  auto* outcome = static_cast<Outcome*>(outcome_ptr);
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  outcome->verdict = text;
  g_free(text);
  g_main_loop_quit(outcome->loop);
}

void on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer outcome_ptr) {
  auto* outcome = static_cast<Outcome*>(outcome_ptr);
  outcome->web_process_ended = true;
  g_main_loop_quit(outcome->loop);
}

// Shows a window with a web view on `html` until its page gives a verdict.
Outcome run_page(const std::string& html) {
  Outcome outcome;
  outcome.loop = g_main_loop_new(nullptr, FALSE);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::answer", G_CALLBACK(on_call), nullptr);
  g_signal_connect(content, "script-message-received::verdict", G_CALLBACK(on_verdict), &outcome);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "answer", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "verdict");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), &outcome);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, html.c_str(), "kivo://test/");
  g_main_loop_run(outcome.loop);

  gtk_widget_destroy(window);
  g_main_loop_unref(outcome.loop);
  outcome.loop = nullptr;
  return outcome;
}

class PageReplyInAView : public testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    displayed_ = gtk_init_check(nullptr, nullptr);
    return_freed_blocks_at_once();
  }
  static inline bool displayed_ = false;
};

TEST_P(PageReplyInAView, ManyLongAnswersBackToBackReachThePageWholeAndTheWindowLives) {
  ASSERT_TRUE(displayed_) << "no display: ctest runs this under xvfb-run";
  const Outcome outcome = run_page(page(GetParam()));
  EXPECT_FALSE(outcome.web_process_ended) << "the page's own process ended";
  EXPECT_EQ(outcome.verdict, std::to_string(kCalls) + " asked, wrong: []");
}

// One call at a time, as the archive asks for its list; and a few at once, as the page asks when a
// screen opens.
INSTANTIATE_TEST_SUITE_P(CallsInFlight, PageReplyInAView, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "AtATime"; });

}  // namespace
}  // namespace kivo::shell
