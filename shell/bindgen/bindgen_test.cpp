#include "shell/bindgen/bindgen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace kivo::shell::bindgen {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using bind::bind_method;
using bind::Dispatcher;
using bind::Listing;
using bind::Signature;

struct CurrencyInfo {
  std::string Code;
  std::int32_t Exponent = 0;
  KIVO_RECORD(CurrencyInfo);
};
KIVO_RECORD_FIELDS(CurrencyInfo, KIVO_FK(Code, "code"), KIVO_FK(Exponent, "exponent"))

struct Part {
  std::string Name;
  KIVO_RECORD(Part);
};
KIVO_RECORD_FIELDS(Part, KIVO_F(Name))

struct Summary {
  std::string Number;
  Time At;
  KIVO_RECORD(Summary);
};
KIVO_RECORD_FIELDS(Summary, KIVO_F(Number), KIVO_F(At))

// Reached only through a stored-only member, so the page never sees it.
struct StoreNote {
  std::string Text;
  KIVO_RECORD(StoreNote);
};
KIVO_RECORD_FIELDS(StoreNote, KIVO_F(Text))

// Carries Summary's fields in its place, as the host's embedded records do.
struct Detail : Summary {
  std::vector<std::vector<Part>> Grid;
  std::optional<CurrencyInfo> Currency;
  std::string OrgID;
  std::vector<StoreNote> Notes;
  std::map<std::string, Part> ByKey;
  Bytes Logo;
  Date Due;
  RawJSON Payload;
  KIVO_RECORD(Detail);
};
KIVO_RECORD_FIELDS(Detail, KIVO_F(Grid), KIVO_F(Number), KIVO_F(At), KIVO_F(Currency), KIVO_F(OrgID, kStoredOnly),
                   KIVO_F(Notes, kStoredOnly), KIVO_F(ByKey), KIVO_F(Logo), KIVO_F(Due), KIVO_F(Payload))

struct Fake {
  Result<Detail> GetDetail(std::int64_t, const Summary&) { return Detail{}; }
  std::vector<Summary> ListSummaries() const { return {}; }
  Result<void> Forget(std::string) { return {}; }
  Result<Bytes> RenderPDF() { return Bytes{}; }  // bound, but the page never calls it
};

std::string text_of(const std::vector<File>& files, std::string_view name) {
  for (const auto& f : files)
    if (f.name == name) return f.text;
  ADD_FAILURE() << "no file " << name;
  return "";
}

TEST(Bindgen, WritesModelsAndMethodsFromTheFieldTables) {
  Fake fake;
  Dispatcher d;
  d.place_record(CurrencyInfo::schema(), "currency");
  bind_method(d, "Quotation", "GetDetail", fake, &Fake::GetDetail, {"id", "summary"});
  bind_method(d, "Quotation", "RenderPDF", fake, &Fake::RenderPDF, Listing::kHostOnly);
  bind_method(d, "Quotation", "Forget", fake, &Fake::Forget, {"reason"});
  bind_method(d, "AuthAPI", "ListSummaries", fake, &Fake::ListSummaries);

  auto files = generate(d);
  ASSERT_TRUE(files) << files.error().text();
  std::vector<std::string> names;
  for (const auto& f : *files) {
    names.push_back(f.name);
    EXPECT_TRUE(f.text.starts_with(kHeader)) << f.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"auth-api.ts", "models.ts", "quotation.ts", "runtime.ts"}));

  std::string quotation = text_of(*files, "quotation.ts");
  EXPECT_THAT(quotation, HasSubstr("import type { backend } from './models';\n"));
  EXPECT_THAT(quotation,
              HasSubstr("export function GetDetail(id: number, summary: backend.Summary): Promise<backend.Detail> {\n"
                        "  return window.kivo.backend.Quotation.GetDetail(id, summary);\n}\n"));
  EXPECT_THAT(quotation, HasSubstr("export function Forget(reason: string): Promise<void> {"));
  // Sorted by name, and the host-only methods are left out.
  EXPECT_LT(quotation.find("function Forget"), quotation.find("function GetDetail"));
  EXPECT_THAT(quotation, Not(HasSubstr("RenderPDF")));
  EXPECT_THAT(text_of(*files, "auth-api.ts"), HasSubstr("(): Promise<backend.Summary[]> {"));

  std::string models = text_of(*files, "models.ts");
  // Fields in the host's order with the embedded record's in its place; keys as the table gives them;
  // the stored-only members left out, with the record only they reach.
  EXPECT_THAT(models, HasSubstr("  export class Detail {\n"
                                "    Grid: Part[][];\n"
                                "    Number: string;\n"
                                "    At: string;\n"
                                "    Currency?: currency.CurrencyInfo | null;\n"
                                "    ByKey: Record<string, Part>;\n"
                                "    Logo: string;\n"
                                "    Due: string;\n"
                                "    Payload: any;\n"));
  EXPECT_THAT(models, HasSubstr("      this.Grid = convertValues(source['Grid'], Part);\n"
                                "      this.Number = source['Number'];\n"
                                "      this.At = source['At'];\n"
                                "      this.Currency = convertValues(source['Currency'], currency.CurrencyInfo);\n"
                                "      this.ByKey = convertValues(source['ByKey'], Part, true);\n"
                                "      this.Logo = source['Logo'];\n"
                                "      this.Due = source['Due'];\n"));
  EXPECT_THAT(models, Not(HasSubstr("OrgID")));
  EXPECT_THAT(models, Not(HasSubstr("StoreNote")));
  EXPECT_THAT(models, HasSubstr("export namespace currency {\n  export class CurrencyInfo {\n"
                                "    code: string;\n    exponent: number;\n"));
  // Records only a page-unused method gives still get their class.
  EXPECT_THAT(models, HasSubstr("export class Summary {"));
}

// The page reads the host's values as they are: typed, in registration order, a text escaped as
// JSON escapes it; a second registration of a name replaces the first.
TEST(Bindgen, ConstantsBecomeTheRulesModule) {
  Fake fake;
  Dispatcher d;
  bind_method(d, "AuthAPI", "ListSummaries", fake, &Fake::ListSummaries);
  bind::bind_constant(d, "MaxBytes", std::int64_t{1});
  bind::bind_constant(d, "Colour", std::string("#1A237E \"deep\""));
  bind::bind_constant(d, "Types", std::vector<std::string>{"image/png", "image/jpeg"});
  bind::bind_constant(d, "MaxBytes", std::int64_t{524288});

  auto files = generate(d);
  ASSERT_TRUE(files) << files.error().text();
  const std::string rules = text_of(*files, "rules.ts");
  EXPECT_TRUE(rules.starts_with(kHeader));
  EXPECT_THAT(rules, HasSubstr("\nexport const MaxBytes: number = 524288;\n"
                               "export const Colour: string = \"#1A237E \\\"deep\\\"\";\n"
                               "export const Types: string[] = [\"image/png\",\"image/jpeg\"];\n"));
  EXPECT_THAT(rules, Not(HasSubstr("= 1;")));
}

TEST(Bindgen, RefusesWhatItCannotMirror) {
  Fake fake;
  {
    // A record would need a model class the page may not have.
    Dispatcher d;
    bind::bind_constant(d, "Part", Part{"x"});
    auto files = generate(d);
    ASSERT_FALSE(files);
    EXPECT_THAT(files.error().text(), HasSubstr("the constant Part holds a record"));
  }
  {
    Dispatcher d;
    d.add("Quotation", "Raw", 1, [](std::span<const std::string>) -> Result<std::string> { return "null"; });
    auto files = generate(d);
    ASSERT_FALSE(files);
    EXPECT_THAT(files.error().text(), HasSubstr("Quotation.Raw was bound without its types"));
  }
  {
    // A placement left behind when the page stopped seeing the record.
    Dispatcher d;
    d.place_record(CurrencyInfo::schema(), "currency");
    bind_method(d, "Quotation", "Forget", fake, &Fake::Forget, {"reason"});
    auto files = generate(d);
    ASSERT_FALSE(files);
    EXPECT_THAT(files.error().text(), HasSubstr("the record CurrencyInfo is placed in the page's namespace currency"));
  }
  {
    // Another record of the same name would silently replace the first on the page.
    struct Twin {
      std::string Other;
      static const RecordSchema& schema() {
        static const RecordSchema s("Part", {});
        return s;
      }
    };
    Dispatcher d;
    bind_method(d, "Quotation", "GetDetail", fake, &Fake::GetDetail, {"id", "summary"});
    d.add("Quotation", "Twin", Signature{{}, &codec_of<Twin>()},
          [](std::span<const std::string>) -> Result<std::string> { return "null"; });
    auto files = generate(d);
    ASSERT_FALSE(files);
    EXPECT_THAT(files.error().text(), HasSubstr("backend.Part"));
  }
}

TEST(Bindgen, ModuleNames) {
  EXPECT_EQ(module_name("Quotation"), "quotation");
  EXPECT_EQ(module_name("AuthAPI"), "auth-api");
  EXPECT_EQ(module_name("RecoveryAPI"), "recovery-api");
}

}  // namespace
}  // namespace kivo::shell::bindgen
