// A real web view (run under a virtual display) whose page asks for long answers back to back, each
// answered as the window answers a call (answer_message): made on a thread of its own, then handed
// over on the main thread. A reply whose value lives outside the virtual machine WebKit reads replies
// on brings the process down (the engine frees the string twice), so the process living to the end
// is half of what these show; the page getting every answer whole is the other half. Nothing here
// waits for a length of time: the page's pace is whatever the machine's is, and the one call answered
// late is answered when WebKit has let go of the JavaScript context its message was read in.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <future>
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

// The call asked first and answered last, with an error, as the restore of a backup sent through a
// slow link was answered 400 five minutes after it was asked; and the same call asked again, failing
// at once with the same words, as a person tries again.
constexpr int kLate = -1;
constexpr int kAgain = -2;
constexpr char kLateError[] =
    R"({"error":"restore backup: the service answered 400 Bad Request: the file is not a backup this service made"})";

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
        const got = await window.webkit.messageHandlers.answer.postMessage(i).catch((e) => `rejected: ${e}`);
        if (got !== answer_for(i)) wrong.push(i);
      }
    };
    await Promise.all(Array.from({ length: )" + std::to_string(in_flight) + R"( }, ask));
    window.webkit.messageHandlers.verdict.postMessage(`${next} asked, wrong: [${wrong.join(",")}]`);
  })();
</script>)";
}

// The page asks the late call, then long answers one after another while it is pending, then says it
// has gone quiet (it asks nothing more until the late answer comes, so WebKit's context for script
// values goes unused and WebKit lets it go), then asks the failing call again and again between long
// answers equal to the ones before.
std::string late_page() {
  return std::string("<!doctype html><script>") + kAnswerRule + R"(
  const late_error = ')" + kLateError + R"(';
  (async () => {
    const handlers = window.webkit.messageHandlers;
    const ask = (i) => handlers.answer.postMessage(i).catch((e) => `rejected: ${e}`);
    const wrong = [];
    const expect = (got, want, name) => { if (got !== want) wrong.push(name); };
    const late = ask()" + std::to_string(kLate) + R"();
    for (let i = 0; i < 30; ++i) expect(await ask(i), answer_for(i), i);
    handlers.quiet.postMessage("");
    expect(await late, late_error, "late");
    for (let i = 30; i < 60; ++i) {
      expect(await ask()" + std::to_string(kAgain) + R"(), late_error, `again before ${i}`);
      expect(await ask(i), answer_for(i), i);
    }
    handlers.verdict.postMessage(`late call answered, wrong: [${wrong.join(",")}]`);
  })();
</script>)";
}

// What WebKit waits before it lets go of its context for script values, unused: ten seconds. A
// window that keeps that context alive gets the late call answered anyway, this long after the page
// went quiet, so that the test ends and says why.
constexpr guint kFallbackMs = 3 * 10 * 1000;

// The late call's answer is made once WebKit has let go of the context its message was read in: then
// nothing keeps that context's global object alive and the engine collects it. A window that keeps
// something of the message's JavaScript keeps the object too, and its answer waits for the fallback.
struct LateCall {
  std::promise<void> answer_now;
  std::shared_future<void> may_answer = answer_now.get_future().share();
  JSCWeakValue* message_context = nullptr;  // the global object of the context the message was read in
  bool answering = false;
  bool let_go_before_answer = false;
  guint fallback = 0;

  void answer() {
    if (answering) return;
    answering = true;
    answer_now.set_value();
  }
};

void on_message_context_let_go(JSCWeakValue*, gpointer late_ptr) {
  auto* late = static_cast<LateCall*>(late_ptr);
  if (!late->answering) late->let_go_before_answer = true;
  if (late->fallback) g_source_remove(late->fallback);
  late->fallback = 0;
  late->answer();
}

gboolean on_fallback(gpointer late_ptr) {
  auto* late = static_cast<LateCall*>(late_ptr);
  late->fallback = 0;
  late->answer();
  return G_SOURCE_REMOVE;
}

void on_quiet(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer late_ptr) {
  auto* late = static_cast<LateCall*>(late_ptr);
  if (late && !late->answering && !late->fallback)
    late->fallback = g_timeout_add_full(G_PRIORITY_LOW, kFallbackMs, on_fallback, late, nullptr);
}

struct Host {
  WebKitWebView* view = nullptr;
  LateCall* late = nullptr;
};

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer host_ptr) {
  auto* host = static_cast<Host*>(host_ptr);
  const int i = jsc_value_to_int32(message);
  if (i == kLate && host->late) {
    LateCall* late = host->late;
    JSCValue* global = jsc_context_get_global_object(jsc_value_get_context(message));
    late->message_context = jsc_weak_value_new(global);
    g_object_unref(global);
    g_signal_connect(late->message_context, "cleared", G_CALLBACK(on_message_context_let_go), late);
    answer_message(host->view, nullptr, reply, [may_answer = late->may_answer] {
      may_answer.wait();
      return std::string(kLateError);
    });
  } else if (i == kAgain) {
    answer_message(host->view, nullptr, reply, [] { return std::string(kLateError); });
  } else {
    answer_message(host->view, nullptr, reply, [i] { return answer_for(i); });
  }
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
Outcome run_page(const std::string& html, LateCall* late = nullptr) {
  Outcome outcome;
  outcome.loop = g_main_loop_new(nullptr, FALSE);
  Host host{nullptr, late};
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::answer", G_CALLBACK(on_call), &host);
  g_signal_connect(content, "script-message-received::verdict", G_CALLBACK(on_verdict), &outcome);
  g_signal_connect(content, "script-message-received::quiet", G_CALLBACK(on_quiet), late);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "answer", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "verdict");
  webkit_user_content_manager_register_script_message_handler(content, "quiet");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  host.view = view;
  g_object_unref(content);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_ended), &outcome);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, html.c_str(), "kivo://test/");
  g_main_loop_run(outcome.loop);

  if (late) {
    // A call still waiting (its page's process ended) is let go; its answer finds no page.
    if (late->fallback) g_source_remove(late->fallback);
    late->fallback = 0;
    late->answer();
    g_clear_object(&late->message_context);
  }
  // The view goes with the window; calls still on their way hold the view until their answers.
  g_signal_handlers_disconnect_by_data(content, &host);
  g_signal_handlers_disconnect_by_data(content, &outcome);
  g_signal_handlers_disconnect_by_data(content, late);
  g_signal_handlers_disconnect_by_data(view, &outcome);
  gtk_widget_destroy(window);
  g_main_loop_unref(outcome.loop);
  outcome.loop = nullptr;
  return outcome;
}

bool displayed() {
  static const bool shown = [] {
    const bool ok = gtk_init_check(nullptr, nullptr);
    return_freed_blocks_at_once();
    return ok;
  }();
  return shown;
}

class PageReplyInAView : public testing::TestWithParam<int> {};

TEST_P(PageReplyInAView, ManyLongAnswersBackToBackReachThePageWholeAndTheWindowLives) {
  ASSERT_TRUE(displayed()) << "no display: ctest runs this under xvfb-run";
  const Outcome outcome = run_page(page(GetParam()));
  EXPECT_FALSE(outcome.web_process_ended) << "the page's own process ended";
  EXPECT_EQ(outcome.verdict, std::to_string(kCalls) + " asked, wrong: []");
}

// One call at a time, as the archive asks for its list; and a few at once, as the page asks when a
// screen opens.
INSTANTIATE_TEST_SUITE_P(CallsInFlight, PageReplyInAView, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "AtATime"; });

// A restore over a slow link: asked, left running while other long answers came and went, and answered
// with an error long after, once WebKit had let go of the context the call's message was read in and
// made another; then the same error again at once, and long answers equal to the ones before. A
// window that made the late answer in the message's context (kept alive for it) had that answer's
// text made an atom of WebKit's new machine and then freed with the old one, and the next equal error
// freed it a second time.
TEST(PageReplyInAView, AnErrorAnsweredLongAfterWebKitLetGoOfTheCallsContextReachesThePageAndTheWindowLives) {
  ASSERT_TRUE(displayed()) << "no display: ctest runs this under xvfb-run";
  LateCall late;
  const Outcome outcome = run_page(late_page(), &late);
  EXPECT_FALSE(outcome.web_process_ended) << "the page's own process ended";
  EXPECT_TRUE(late.let_go_before_answer)
      << "the context the late call's message was read in was still alive when its answer was made, "
      << kFallbackMs / 1000 << " s after the page went quiet: something of the message's JavaScript was "
      << "kept while the call ran, and the answer was made on a machine WebKit no longer reads replies on";
  EXPECT_EQ(outcome.verdict, "late call answered, wrong: []");
}

}  // namespace
}  // namespace kivo::shell
