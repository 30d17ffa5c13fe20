#include "base/record.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

struct Inner {
  std::string Name;
  KIVO_RECORD(Inner);
};
KIVO_RECORD_FIELDS(Inner, KIVO_F(Name))

struct Sample {
  std::int64_t ID = 0;
  std::string Email;
  std::uint8_t Code = 0;
  std::uint32_t Count = 0;
  bool Active = false;
  std::optional<std::int64_t> ParentID;
  Bytes Document;
  std::vector<Inner> Items;
  std::string Note;
  Time CreatedAt;
  std::map<std::string, std::string> Labels;
  KIVO_RECORD(Sample);
};
KIVO_RECORD_FIELDS(Sample, KIVO_FK(ID, "id"), KIVO_FK(Email, "email"), KIVO_FK(Code, "code"),
                   KIVO_FK(Count, "count"), KIVO_FK(Active, "active"), KIVO_FK(ParentID, "parentId"),
                   KIVO_FK(Document, "document", kOmitEmpty), KIVO_FK(Items, "items"),
                   KIVO_FK(Note, "note", kOmitEmpty), KIVO_FK(CreatedAt, "createdAt"),
                   KIVO_FK(Labels, "labels", kOmitEmpty))

TEST(Record, DecodesByExactThenFoldedKey) {
  // "ID" matches "id" only without regard to case; the exact "email" wins over "EMAIL".
  auto s = from_json<Sample>(R"({"ID": 7, "EMAIL": "upper@x", "email": "exact@x", "unknown": [1,2],
                                 "items": [{"name": "a"}, {"NAME": "b"}], "Document": "aGk=",
                                 "createdAt": "2026-01-02T03:04:05+07:00", "labels": {"k": "v"}})")
               .value();
  EXPECT_EQ(s.ID, 7);
  EXPECT_EQ(s.Email, "exact@x");
  ASSERT_EQ(s.Items.size(), 2u);
  EXPECT_EQ(s.Items[1].Name, "b");
  EXPECT_EQ(s.Document.data, "hi");
  EXPECT_EQ(timefmt::rfc3339(s.CreatedAt), "2026-01-01T20:04:05Z");
  EXPECT_EQ(s.Labels.at("k"), "v");
}

TEST(Record, NullLeavesTheFieldAndEmptiesAnOptional) {
  Sample s;
  s.Email = "kept@x";
  s.ParentID = 5;
  ASSERT_TRUE(from_json_into(R"({"email": null, "parentId": null})", s));
  EXPECT_EQ(s.Email, "kept@x");
  EXPECT_FALSE(s.ParentID.has_value());
  ASSERT_TRUE(from_json_into(R"({"parentId": 9})", s));
  EXPECT_EQ(s.ParentID, 9);
}

TEST(Record, RefusesWrongTypesAndOutOfRangeIntegers) {
  struct Case {
    std::string_view json;
    const char* want;  // a part of the error text
  } cases[] = {
      {R"({"code": 300})", "Sample.code"},
      {R"({"count": -3})", "uint32"},
      {R"({"id": "7"})", "string"},
      {R"({"id": 1.5})", "int64"},
      {R"({"active": 1})", "bool"},
      {R"({"items": {}})", "list"},
      {R"({"items": [{"name": 3}]})", "Inner.Name"},
      {R"({"document": "not base64!"})", "base64"},
      {R"({"id": 1} {"id": 2})", "invalid JSON"},
      {std::string_view("{\"id\": 1}\0{\"id\": 2}", 19), "invalid JSON"},
      {std::string_view("{\"id\": 1, \"email\": \"a\0b\"}", 25), "invalid JSON"},
      {R"([1,2])", "Sample"},
  };
  for (const auto& c : cases) {
    Sample s;
    s.Email = "untouched";
    auto r = from_json_into(c.json, s);
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << c.json << " -> " << r.error().text();
  }
}

TEST(Record, EncodesInDeclarationOrderAndOmitsEmpty) {
  Sample s;
  s.ID = 1;
  s.Email = "a\xff";
  EXPECT_EQ(to_json(s),
            R"({"id":1,"email":"a)"
            "\xEF\xBF\xBD"
            R"(","code":0,"count":0,"active":false,"parentId":null,"items":[],"createdAt":"0001-01-01T00:00:00Z"})");
  s.Document.data = "hi";
  s.Note = "n";
  s.Items.push_back({"x"});
  auto round = from_json<Sample>(to_json(s)).value();
  EXPECT_EQ(round.Document.data, "hi");
  EXPECT_EQ(round.Items[0].Name, "x");
  EXPECT_NE(to_json(s).find(R"("document":"aGk=")"), std::string::npos);
}

// A record that carries another's members at its own level: the members are reached through the
// derived record, which is not laid out like its base once both hold data.
struct Base {
  std::optional<std::string> Currency;
  std::int64_t Version = 0;
  KIVO_RECORD(Base);
};
struct Derived : Base {
  std::string Reason;
  bool Overwrite = false;
  KIVO_RECORD(Derived);
};
KIVO_RECORD_FIELDS(Derived, KIVO_FK(Currency, "currency", kOmitEmpty), KIVO_FK(Version, "version"),
                   KIVO_FK(Reason, "reason"), KIVO_FK(Overwrite, "overwrite"))

TEST(Record, InheritedMembersSitAtTheRecordsOwnLevel) {
  Derived d;
  d.Currency = "";
  d.Version = 4;
  d.Reason = "r";
  d.Overwrite = true;
  EXPECT_EQ(to_json(d), R"({"currency":"","version":4,"reason":"r","overwrite":true})");
  auto back = from_json<Derived>(R"({"version":9,"reason":"x","currency":"IDR"})").value();
  EXPECT_EQ(back.Currency, "IDR");
  EXPECT_EQ(back.Version, 9);
  EXPECT_EQ(back.Reason, "x");
}

TEST(Record, WireKeysAreTheMembersNamesInCamelCase) {
  struct Case {
    const char* member;
    const char* key;
  } cases[] = {
      {"Email", "email"},
      {"QuoteNumber", "quoteNumber"},
      {"ID", "id"},
      {"CustomerID", "customerId"},        // an acronym is one word
      {"PONumberKey", "poNumberKey"},      // a leading acronym is all lower case
      {"HTMLSnapshot", "htmlSnapshot"},    // the acronym's last capital starts the next word
      {"TargetUUID", "targetUuid"},
      {"HasPDF", "hasPdf"},
      {"AuditIDs", "auditIds"},            // a plural stays with its acronym
      {"SHA256", "sha256"},
      {"ThemeQDeep", "themeQDeep"},        // a one-letter word before another word
      {"DiscountPercent", "discountPercent"},
      {"UoM", "uom"},                      // the exceptions the service has always written
      {"ActivePO", "activePO"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire_key(c.member), c.key) << c.member;
}

// One table for both sides: the caller's style picks the keys, for the nested records too.
struct StyledLine {
  std::string UoM;
  std::int64_t QuantityScaled = 0;
  KIVO_RECORD(StyledLine);
};
KIVO_RECORD_FIELDS(StyledLine, KIVO_F(UoM), KIVO_F(QuantityScaled))

struct StyledOrder {
  std::int64_t CustomerID = 0;
  std::int16_t RevisionNumber = 0;
  std::string OrgID;  // the store's alone
  std::vector<StyledLine> Lines;
  std::optional<StyledLine> First;
  std::map<std::string, StyledLine> ByKey;
  std::vector<StyledLine> AsTyped;  // the page's own record, carried as the page wrote it
  std::string Note;
  KIVO_RECORD(StyledOrder);
};
KIVO_RECORD_FIELDS(StyledOrder, KIVO_F(CustomerID), KIVO_FK(RevisionNumber, "revision"), KIVO_F(OrgID, kStoredOnly),
                   KIVO_F(Lines), KIVO_F(First), KIVO_F(ByKey), KIVO_F(AsTyped, kMemberKeys),
                   KIVO_F(Note, kOmitEmpty))

TEST(Record, TheCallersKeyStyleKeysEveryNestedRecord) {
  StyledOrder o;
  o.CustomerID = 3;
  o.RevisionNumber = 2;
  o.OrgID = "org-1";
  o.Lines = {{"pcs", 10000}};
  o.First = StyledLine{"m", 5};
  o.ByKey["k"] = {"kg", 1};
  o.AsTyped = {{"box", 2}};
  struct Case {
    const char* name;
    std::string encoded;
    const char* want;
  } cases[] = {
      {"member", to_json(o),
       R"({"CustomerID":3,"revision":2,"Lines":[{"UoM":"pcs","QuantityScaled":10000}],)"
       R"("First":{"UoM":"m","QuantityScaled":5},"ByKey":{"k":{"UoM":"kg","QuantityScaled":1}},)"
       R"("AsTyped":[{"UoM":"box","QuantityScaled":2}]})"},
      {"wire", to_wire_json(o),
       R"({"customerId":3,"revision":2,"lines":[{"uom":"pcs","quantityScaled":10000}],)"
       R"("first":{"uom":"m","quantityScaled":5},"byKey":{"k":{"uom":"kg","quantityScaled":1}},)"
       R"("asTyped":[{"UoM":"box","QuantityScaled":2}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoded, c.want) << c.name;

  auto member = from_json<StyledOrder>(cases[0].encoded).value();
  auto wire = from_wire_json<StyledOrder>(cases[1].encoded).value();
  for (const StyledOrder* back : {&member, &wire}) {
    EXPECT_EQ(back->CustomerID, 3);
    EXPECT_EQ(back->RevisionNumber, 2);
    ASSERT_EQ(back->Lines.size(), 1u);
    EXPECT_EQ(back->Lines[0].QuantityScaled, 10000);
    EXPECT_EQ(back->ByKey.at("k").UoM, "kg");
    ASSERT_EQ(back->AsTyped.size(), 1u);
    EXPECT_EQ(back->AsTyped[0].QuantityScaled, 2);
  }
  // A key written in the other style still matches without regard to case; an error names the key
  // in the caller's style.
  EXPECT_EQ(from_wire_json<StyledOrder>(R"({"CustomerID":4})").value().CustomerID, 4);
  auto bad = from_wire_json<StyledOrder>(R"({"lines":[{"quantityScaled":"x"}]})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("StyledLine.quantityScaled"), std::string::npos) << bad.error().text();
}

TEST(Record, AStoredOnlyMemberNeverCrossesInEitherStyle) {
  StyledOrder o;
  o.OrgID = "kept";
  for (const char* body : {R"({"OrgID":"intruder"})", R"({"orgId":"intruder"})", R"({"orgid":"intruder"})"}) {
    ASSERT_TRUE(from_json_into(body, o)) << body;
    ASSERT_TRUE(from_wire_json_into(body, o)) << body;
    EXPECT_EQ(o.OrgID, "kept") << body;
  }
  // Not even a value of the wrong type is looked at.
  EXPECT_TRUE(from_json_into(R"({"OrgID":[1]})", o));
  EXPECT_EQ(to_json(o).find("rg"), std::string::npos) << to_json(o);
  EXPECT_EQ(to_wire_json(o).find("rg"), std::string::npos) << to_wire_json(o);
}

struct Shortened {
  std::int16_t SourceRevision = 0;
  std::string TaxZone;
  KIVO_RECORD(Shortened);
};
KIVO_RECORD_FIELDS(Shortened, KIVO_F(SourceRevision, kOmitEmptyOnWire), KIVO_F(TaxZone, kOmitEmptyOnWire))

TEST(Record, AMemberLeftOutOnTheWireIsStillWrittenForThePage) {
  struct Case {
    Shortened value;
    const char* member;
    const char* wire;
  } cases[] = {
      // Revision 0 is a real revision to the page: it must not come out undefined there.
      {{0, ""}, R"({"SourceRevision":0,"TaxZone":""})", "{}"},
      {{2, "FTZ"}, R"({"SourceRevision":2,"TaxZone":"FTZ"})", R"({"sourceRevision":2,"taxZone":"FTZ"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.value), c.member);
    EXPECT_EQ(to_wire_json(c.value), c.wire);
  }
}

struct Renamed {
  std::int16_t RevisionNumber = 0;
  KIVO_RECORD(Renamed);
};
KIVO_RECORD_FIELDS(Renamed, KIVO_FW(RevisionNumber, "revision"))

TEST(Record, AKeyGivenForTheWireAloneLeavesThePageTheMembersName) {
  EXPECT_EQ(to_json(Renamed{3}), R"({"RevisionNumber":3})");
  EXPECT_EQ(to_wire_json(Renamed{3}), R"({"revision":3})");
  EXPECT_EQ(from_json<Renamed>(R"({"RevisionNumber":4})").value().RevisionNumber, 4);
  EXPECT_EQ(from_wire_json<Renamed>(R"({"revision":5})").value().RevisionNumber, 5);
  // The derived camelCase key is not the wire's: it is not read there.
  EXPECT_EQ(from_wire_json<Renamed>(R"({"revisionNumber":6})").value().RevisionNumber, 0);
}

struct Dated {
  Date Received;
  std::optional<Date> Due;
  Date Shipped;
  KIVO_RECORD(Dated);
};
KIVO_RECORD_FIELDS(Dated, KIVO_F(Received), KIVO_F(Due), KIVO_F(Shipped, kOmitEmpty))

TEST(Record, DatesAreExactlyYearMonthDay) {
  struct Case {
    const char* json;
    const char* want;  // the re-encoded record, or a part of the error text
    bool ok;
  } cases[] = {
      {R"({"Received":"2026-02-28","Due":"0001-01-01","Shipped":"9999-12-31"})",
       R"({"Received":"2026-02-28","Due":"0001-01-01","Shipped":"9999-12-31"})", true},
      {R"({"Received":"2024-02-29"})", R"({"Received":"2024-02-29","Due":null})", true},  // a leap day
      // No date at all: empty text, or null for the optional.
      {R"({"Received":"","Due":null,"Shipped":""})", R"({"Received":"","Due":null})", true},
      {R"({"Received":"2026-02-29"})", "no such day", false},
      {R"({"Received":"2026-13-01"})", "no such day", false},
      {R"({"Received":"0000-01-01"})", "no such day", false},
      {R"({"Received":"2026-1-02"})", "YYYY-MM-DD", false},
      {R"({"Received":"02-01-2026"})", "YYYY-MM-DD", false},
      {R"({"Received":"2026/01/02"})", "YYYY-MM-DD", false},
      {R"({"Received":"2026-01-02T00:00:00Z"})", "YYYY-MM-DD", false},  // an instant is not a date
      {R"({"Received":" 2026-01-02"})", "YYYY-MM-DD", false},
      {R"({"Received":"+026-01-02"})", "YYYY-MM-DD", false},
      {R"({"Due":"2026-01-0x"})", "Dated.Due", false},
      {R"({"Received":20260102})", "cannot decode number 20260102 into date", false},
  };
  for (const auto& c : cases) {
    auto r = from_json<Dated>(c.json);
    ASSERT_EQ(r.has_value(), c.ok) << c.json << (r ? "" : " -> " + r.error().text());
    if (c.ok)
      EXPECT_EQ(to_json(*r), c.want) << c.json;
    else
      EXPECT_NE(r.error().text().find(c.want), std::string::npos) << c.json << " -> " << r.error().text();
  }
  // The instant of a date and the date of an instant agree at the turn of the UTC day.
  Date d = from_json<Dated>(R"({"Received":"2026-12-31"})").value().Received;
  EXPECT_EQ(timefmt::rfc3339(d.midnight()), "2026-12-31T00:00:00Z");
  EXPECT_EQ(Date::of(timefmt::parse_rfc3339("2026-12-31T23:59:59.999Z").value()), d);
  EXPECT_TRUE(Date{}.midnight().is_zero());
}

TEST(Record, RefusesDeepNestingBeforeBuildingATree) {
  auto nested = [](int levels, std::string_view open, std::string_view close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    s += "1";
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  struct Case {
    std::string name;
    std::string body;
    bool ok;
  } cases[] = {
      {"at the limit", R"({"email":"a","extra":)" + nested(kMaxJsonDepth - 1, "[", "]") + "}", true},
      {"one over", R"({"email":"a","extra":)" + nested(kMaxJsonDepth, "[", "]") + "}", false},
      {"objects", nested(kMaxJsonDepth + 1, R"({"k":)", "}"), false},
      // The body that used to take the process down: a deep member that never closes, then another member.
      {"unclosed", R"({"email":)" + std::string(50000, '[') + R"(,"note":"x"})", false},
      {"brackets in strings", R"({"email":")" + std::string(50000, '[') + R"(\"{","note":"]"})", true},
  };
  for (const auto& c : cases) {
    auto r = from_json<Sample>(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << (r ? "" : ": " + r.error().text());
    if (!c.ok) {
      EXPECT_NE(r.error().text().find("nested deeper than 64"), std::string::npos) << c.name;
    }
  }
}

}  // namespace
}  // namespace kivo
