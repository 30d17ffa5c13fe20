#include "base/wire_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/record.h"
#include "base/time.h"

namespace kivo {
namespace {

// A row with every kind of member the rewrite takes, keyed as the service and the page key them.
struct Row {
  std::string Name;
  std::string Note;  // left out when empty
  Time At;
  std::int64_t ID = 0;
  std::int16_t Revision = 0;
  std::uint8_t Level = 0;
  bool Open = false;
  std::string Secret;  // the store's only
  KIVO_RECORD(Row);
};
KIVO_RECORD_FIELDS(Row, KIVO_F(Name), KIVO_F(Note, kOmitEmpty), KIVO_F(At), KIVO_F(ID), KIVO_FW(Revision, "rev"),
                   KIVO_F(Level), KIVO_F(Open), KIVO_F(Secret, kStoredOnly))

struct Reply {
  std::vector<Row> Rows;
  KIVO_RECORD(Reply);
};
KIVO_RECORD_FIELDS(Reply, KIVO_F(Rows))

struct Nested {
  std::string Name;
  std::vector<std::string> Tags;
  KIVO_RECORD(Nested);
};
KIVO_RECORD_FIELDS(Nested, KIVO_F(Name), KIVO_F(Tags))
struct NestedReply {
  std::vector<Nested> Rows;
  KIVO_RECORD(NestedReply);
};
KIVO_RECORD_FIELDS(NestedReply, KIVO_F(Rows))

Result<std::string> rewrite(std::string_view wire) { return page_list_from_wire(wire, Reply::schema(), "Rows"); }

// What the page got before: the reply decoded into records and the list encoded again.
Result<std::string> through_records(std::string_view wire) {
  auto reply = TRY(from_wire_json<Reply>(wire));
  return to_json(reply.Rows);
}

// Well-formed replies: the rewrite gives the codec's bytes, or fails with the codec's words.
TEST(WireList, AgreesWithDecodingAndEncodingTheRecords) {
  const char* cases[] = {
      // the list's own forms
      R"({"rows":[]})",
      R"({})",
      R"({"rows":null})",
      R"(null)",
      "  {\n\t\"rows\" : [ ] }\r\n",
      "\xEF\xBB\xBF{\"rows\":[]}",
      // every member, in another order, with unknown keys holding any JSON
      R"({"other":{"a":[1,{"b":null}],"c":"x"},"rows":[{"open":true,"level":255,"rev":-32768,"id":9223372036854775807,)"
      R"("at":"2026-03-05T10:00:00Z","note":"n","name":"PT Satu","extra":[true,false,null,1.5e3,"s"]}]})",
      // keys without regard to case; an exact key beats one in another case, wherever it stands;
      // of keys given twice, the last value; of two in other cases, the first
      R"({"ROWS":[{"NAME":"a","Id":3,"REV":2}]})",
      R"({"rows":[{"Name":"folded","name":"exact"},{"name":"exact","NAME":"folded"}]})",
      R"({"rows":[{"name":"one","name":"two","id":1,"id":2}]})",
      // keys written with escapes, among more members than a row usually has
      R"({"r\u006fws":[{"n\u0061me":"escaped","AT\u0000":1,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,)"
      R"("k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"\u0049D":5}]})",
      R"({"rows":[{"Name":"first","NAME":"second","Name":"third"}]})",
      R"({"Rows":[{"name":"a"}],"ROWS":[{"name":"b"}]})",
      R"({"rows":[{"name":"a"}],"rows":[{"name":"b"}]})",
      R"({"rows":5,"rows":[{"name":"replaced"}]})",
      // null members and null rows keep the defaults
      R"({"rows":[{"name":null,"at":null,"id":null,"open":null,"note":null},null]})",
      // empty and non-empty optional member
      R"({"rows":[{"note":""},{"note":"x"}]})",
      // texts: escapes undone and written as the codec writes them, other text as it came
      R"({"rows":[{"name":"q\"b\\s\/n\nt\tr\rb\bf\f\u0001\u001f\u007f\u00e9\ud83d\ude00 A"}]})",
      R"({"rows":[{"name":"Grüße 日本 ☃","note":"\u0000"}]})",
      // integers at their widths' edges, and the negative zero
      R"({"rows":[{"id":-9223372036854775808,"rev":32767,"level":0},{"id":-0,"rev":-0,"level":-0}]})",
      // times in other zones and with fractions come out in UTC
      R"({"rows":[{"at":"2026-03-05T10:00:00+07:00"},{"at":"2026-03-05T10:00:00.123400-01:30"},{"at":"0001-01-01T00:00:00Z"}]})",
      // wrong types
      R"({"rows":[{"name":5}]})",
      R"({"rows":[{"name":"ok"},{"id":"12"}]})",
      R"({"rows":[{"id":1.0}]})",
      R"({"rows":[{"id":1e3}]})",
      R"({"rows":[{"open":"true"}]})",
      R"({"rows":[{"at":{}}]})",
      R"({"rows":[{"name":[]}]})",
      R"({"rows":[{"at":"2026-03-05"}]})",
      R"({"rows":[5]})",
      R"({"rows":["row"]})",
      R"({"rows":{}})",
      R"({"rows":"none"})",
      R"([])",
      R"("rows")",
      R"(12)",
      // integers outside their widths
      R"({"rows":[{"rev":32768}]})",
      R"({"rows":[{"rev":-32769}]})",
      R"({"rows":[{"level":-1}]})",
      R"({"rows":[{"level":256}]})",
      R"({"rows":[{"id":9223372036854775808}]})",
      R"({"rows":[{"id":-9223372036854775809}]})",
      R"({"rows":[{"id":18446744073709551616}]})",
      // the first wrong member of the first wrong row is the one told
      R"({"rows":[{"name":"a"},{"id":"x","name":1},{"name":2}]})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    auto want = through_records(c);
    auto got = rewrite(c);
    ASSERT_EQ(got.has_value(), want.has_value()) << (got ? *got : got.error().text()) << " vs "
                                                 << (want ? *want : want.error().text());
    if (want)
      EXPECT_EQ(*got, *want);
    else
      EXPECT_EQ(got.error().text(), want.error().text());
  }
}

TEST(WireList, WritesThePagesKeysInDeclarationOrder) {
  auto got = rewrite(R"({"rows":[{"open":true,"rev":3,"id":12,"name":"A","secret":"s"}]})");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got,
            R"([{"Name":"A","At":"0001-01-01T00:00:00Z","ID":12,"Revision":3,"Level":0,"Open":true}])");
}

// Malformed JSON fails the whole list with a clear error, whatever else is wrong in it; the texts
// are this reader's own.
TEST(WireList, MalformedJsonFailsClearly) {
  std::string deep = R"({"rows":[],"x":)";
  for (int i = 0; i < 64; ++i) deep += "[";
  for (int i = 0; i < 64; ++i) deep += "]";
  deep += "}";
  struct Case {
    std::string wire;
    const char* told;
  } cases[] = {
      {"", "invalid JSON: no JSON value at byte 0"},
      {"   ", "invalid JSON: no JSON value"},
      {R"({"rows":[)", "invalid JSON: "},
      {R"({"rows":[}])", "invalid JSON: expected a value at byte 9"},
      {R"({"rows":[{"name":"a",}]})", "invalid JSON: expected a member's key"},
      {R"({"rows":[{"name":"a"}],})", "invalid JSON: expected a member's key"},
      {R"({"rows":[{"name":"a"} {"name":"b"}]})", "invalid JSON: expected ',' or ']'"},
      {R"({"rows":[{"name" "a"}]})", "invalid JSON: expected ':'"},
      {R"({"rows":[{"id":01}]})", "invalid JSON: expected ',' or '}'"},
      {R"({"rows":[{"id":-}]})", "invalid JSON: invalid number"},
      {R"({"rows":[{"id":1.}]})", "invalid JSON: invalid number"},
      {R"({"rows":[{"open":tru}]})", "invalid JSON: invalid literal"},
      {R"({"rows":[{"name":"a)", "invalid JSON: unterminated text"},
      {"{\"rows\":[{\"name\":\"a\nb\"}]}", "invalid JSON: control character in a text"},
      {R"({"rows":[{"name":"\x41"}]})", "invalid JSON: invalid escape"},
      {R"({"rows":[{"name":"\u12G4"}]})", "invalid JSON: invalid \\u escape"},
      {R"({"rows":[]} [])", "invalid JSON: unexpected text after the value"},
      // malformed text after a wrong type is still malformed
      {R"({"rows":[{"id":"x"},{"id":]})", "invalid JSON: expected a value"},
      {deep, "invalid JSON: nested deeper than 64 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    auto got = rewrite(c.wire);
    ASSERT_FALSE(got) << *got;
    EXPECT_TRUE(got.error().text().starts_with(c.told)) << got.error().text();
    EXPECT_FALSE(through_records(c.wire)) << "the codec reads it";
  }
  // One level less is as deep as the codec reads.
  std::string deepest = R"({"rows":[],"x":)";
  for (int i = 0; i < 63; ++i) deepest += "[";
  for (int i = 0; i < 63; ++i) deepest += "]";
  deepest += "}";
  EXPECT_TRUE(rewrite(deepest));
  EXPECT_TRUE(through_records(deepest));
}

// A text that is not UTF-8 costs its bad bytes, not the list.
TEST(WireList, ReplacesWhatIsNotUtf8) {
  struct Case {
    std::string wire;
    std::string name;
  } cases[] = {
      {"{\"rows\":[{\"name\":\"a\xff" "b\"}]}", "a\uFFFDb"},
      {"{\"rows\":[{\"name\":\"\xc3\"}]}", "\uFFFD"},
      {"{\"rows\":[{\"name\":\"\xe6\x97\xa5\xe6\x97\"}]}", "\u65e5\uFFFD\uFFFD"},
      {"{\"rows\":[{\"name\":\"\\ud800x\"}]}", "\uFFFDx"},
      {"{\"rows\":[{\"name\":\"\\udc00\\ud83d\"}]}", "\uFFFD\uFFFD"},
      {"{\"rows\":[{\"name\":\"\\\"\xff\\n\"}]}", "\"\uFFFD\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    auto got = rewrite(c.wire);
    ASSERT_TRUE(got) << got.error().text();
    auto rows = from_json<std::vector<Row>>(*got);
    ASSERT_TRUE(rows) << rows.error().text() << " in " << *got;
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->at(0).Name, c.name);
  }
}

TEST(WireList, RefusesRowsItCannotRewrite) {
  auto nested = page_list_from_wire(R"({"rows":[]})", NestedReply::schema(), "Rows");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().text(), "cannot rewrite Nested.Tags (list) without decoding it");
  auto unknown = page_list_from_wire(R"({"rows":[]})", Reply::schema(), "Items");
  EXPECT_FALSE(unknown);
}

}  // namespace
}  // namespace kivo
