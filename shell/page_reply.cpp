#include "shell/page_reply.h"

#include <malloc.h>

#include <thread>
#include <utility>

namespace kivo::shell {

void return_freed_blocks_at_once() {
  // glibc's own starting value; setting it at all is what stops it from rising.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void hand_to_page(JSCContext* message_context, const std::string& answer, const std::function<void(JSCValue*)>& give) {
  JSCContext* context = answer.size() >= kLongAnswer
                            ? jsc_context_new_with_virtual_machine(jsc_context_get_virtual_machine(message_context))
                            : JSC_CONTEXT(g_object_ref(message_context));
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

void answer_message(JSCValue* message, WebKitScriptMessageReply* reply, std::function<std::string()> make) {
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  std::thread([make = std::move(make), js, reply] {
    std::string answer = make();
    post_to_main([answer = std::move(answer), js, reply] {
      hand_to_page(js, answer, [reply](JSCValue* value) { webkit_script_message_reply_return_value(reply, value); });
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }).detach();
}

}  // namespace kivo::shell
