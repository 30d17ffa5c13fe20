#include "shell/page_reply.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "bind/bridge.h"
#include "bind/dispatch.h"

namespace kivo::shell {
namespace {

// What the allocator holds from the system: its arenas' heaps and the blocks it mapped on its own.
std::int64_t held_bytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<std::int64_t>(m.arena + m.hblkhd);
}

void note_gone(gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; }

// A list as long as the archive's at a hundred thousand quotations, its text grown piece by piece as
// a reply read from the service is.
struct Archive {
  static constexpr std::size_t kLength = std::size_t{24} << 20;
  Result<bind::Encoded<std::vector<std::string>>> List() {
    std::string json = "[";
    while (json.size() < kLength) json += R"("Q-2024-000123 PT Customer Name Indonesia | Subject of the quotation",)";
    json.back() = ']';
    return bind::Encoded<std::vector<std::string>>{std::move(json)};
  }
};

TEST(PageReply, LongAnswersMadeOnThreadsOfTheirOwnLeaveNothingWithTheAllocator) {
  return_freed_blocks_at_once();
  Archive archive;
  bind::Dispatcher dispatcher;
  bind::bind_method(dispatcher, "Quotation", "ListQuotations", archive, &Archive::List);

  const std::int64_t before = held_bytes();
  for (int trip = 1; trip <= 4; ++trip) {
    // As the window answers a call: made on a thread of its own, dropped on another once handed over.
    std::string answer;
    std::thread([&] {
      answer = bind::answer_call(dispatcher, R"({"object":"Quotation","method":"ListQuotations","args":[]})");
    }).join();
    ASSERT_GT(answer.size(), Archive::kLength) << answer.substr(0, 200);
  }
  EXPECT_LT(held_bytes() - before, std::int64_t{4} << 20)
      << "the allocator went on holding what four answers of " << (Archive::kLength >> 20) << " MiB were made in";
}

TEST(PageReply, EveryAnswerIsMadeOnTheMachineWebKitReadsRepliesOnAndALongOnesContextEndsWithTheReply) {
  // Stands for the context WebKit reads and writes script values in when the answer is handed over.
  JSCContext* reply_context = jsc_context_new();
  JSCVirtualMachine* reply_machine = jsc_context_get_virtual_machine(reply_context);
  struct Case {
    const char* name;
    std::string answer;
    bool long_answer;
  } cases[] = {
      {"short", R"({"result":[]})", false},
      {"beyond ASCII", R"({"result":"PT Ünïcødé — ✓"})", false},
      {"just short of long", R"({"result":")" + std::string(kLongAnswer - 15, 'x') + R"("})", false},
      {"long, beyond ASCII", R"({"result":[")" + std::string(kLongAnswer, 'x') + R"(", "✓"]})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.answer.size() >= kLongAnswer, c.long_answer);
    std::string given;
    JSCContext* made_in = nullptr;
    JSCVirtualMachine* machine = nullptr;
    bool context_gone = false;
    hand_to_page(reply_context, c.answer, [&](JSCValue* value) {
      char* text = jsc_value_to_string(value);
      given = text;
      g_free(text);
      made_in = jsc_value_get_context(value);
      machine = jsc_context_get_virtual_machine(made_in);
      g_object_weak_ref(G_OBJECT(made_in), note_gone, &context_gone);
    });
    EXPECT_EQ(given, c.answer);
    EXPECT_EQ(machine, reply_machine) << "a value from another virtual machine is freed twice by the reply";
    if (c.long_answer) {
      EXPECT_NE(made_in, reply_context);
      EXPECT_TRUE(context_gone) << "the context the long answer was made in outlived the reply";
    }
    if (!context_gone) g_object_weak_unref(G_OBJECT(made_in), note_gone, &context_gone);
  }
  g_object_unref(reply_context);
}

}  // namespace
}  // namespace kivo::shell
