#include "shell/page_reply.h"

#include <malloc.h>

#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace kivo::shell {

void return_freed_blocks_at_once() {
  // glibc's own starting value; setting it at all is what stops it from rising.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void hand_to_page(JSCContext* reply_context, const std::string& answer, const std::function<void(JSCValue*)>& give) {
  JSCContext* context = answer.size() >= kLongAnswer
                            ? jsc_context_new_with_virtual_machine(jsc_context_get_virtual_machine(reply_context))
                            : JSC_CONTEXT(g_object_ref(reply_context));
  JSCValue* value = jsc_value_new_string(context, answer.c_str());
  give(value);
  g_object_unref(value);
  g_object_unref(context);
}

namespace {

struct MainThreadTask {
  std::function<void()> run;
};

gboolean run_task(gpointer data) {
  auto* task = static_cast<MainThreadTask*>(data);
  task->run();
  delete task;
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::function<void()> run) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new MainThreadTask{std::move(run)}, nullptr);
}

namespace {

// An answer on its way to the page, from the moment it is ready to its reply.
struct Handover {
  WebKitWebView* view;  // held
  WebKitScriptMessageReply* reply;  // held; answered once
  std::string answer;
};

// Called with the result of the script that does nothing: its value is in the context WebKit reads
// script values in now, and nothing runs between this and the reply that could make WebKit drop it.
void give_answer(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Handover> handover(static_cast<Handover*>(data));
  GError* error = nullptr;
  if (JSCValue* now = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    hand_to_page(jsc_value_get_context(now), handover->answer,
                 [&](JSCValue* value) { webkit_script_message_reply_return_value(handover->reply, value); });
    g_object_unref(now);
  } else {
    webkit_script_message_reply_return_error_message(handover->reply, error ? error->message : "the page is gone");
    g_clear_error(&error);
  }
  webkit_script_message_reply_unref(handover->reply);
  g_object_unref(handover->view);
}

}  // namespace

void answer_message(WebKitWebView* view, const char* world, WebKitScriptMessageReply* reply,
                    std::function<std::string()> make) {
  g_object_ref(view);
  webkit_script_message_reply_ref(reply);
  std::optional<std::string> world_name;
  if (world) world_name = world;
  std::thread([make = std::move(make), view, reply, world_name = std::move(world_name)] {
    // Shared only to pass through post_to_main, whose task must be copyable; never copied itself.
    auto handover = std::make_shared<Handover>(Handover{view, reply, make()});
    post_to_main([handover, world_name] {
      webkit_web_view_evaluate_javascript(handover->view, "undefined", -1, world_name ? world_name->c_str() : nullptr,
                                          nullptr, nullptr, give_answer, new Handover(std::move(*handover)));
    });
  }).detach();
}

}  // namespace kivo::shell
