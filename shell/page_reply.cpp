#include "shell/page_reply.h"

#include <malloc.h>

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

}  // namespace kivo::shell
