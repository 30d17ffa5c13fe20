// The administration object as the page calls it, against a local stand-in of the quotation
// service: the request each method makes, what the page gets back, and the two backup transfers
// with their dialogs and files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "backend/admin/admin.h"
#include "backend/apiclient/fake_service.h"
#include "backend/session/service_client.h"
#include "backend/testing/stand_in_service.h"
#include "bind/dialogs.h"
#include "bind/dispatch.h"

namespace kivo::backend {
namespace {

namespace fs = std::filesystem;
using apiclient::testing::FakeReply;
using apiclient::testing::FakeService;
using apiclient::testing::RecordedRequest;

// One page call and the single request it must make.
struct Case {
  std::string method;  // AdminAPI method
  std::string args;    // the page's JSON argument array
  std::string httpMethod;
  // Path and query exactly as sent. runTable both registers the reply under it and compares the
  // request with it, so a wrongly escaped query or a wrong id shows up.
  std::string target;
  std::string sentBody;  // JSON the service must receive; empty: no body at all
  // Registered just before the call. The rows give its status first and then its body; a third
  // value, where there is one, holds reply headers.
  FakeReply reply;
  std::string result;  // the page's JSON result
};

// Compares JSON without regard to key order (the service reads an object, not a sequence).
nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }

// Reads the file byte for byte, zero bytes included. A file that cannot be opened yields an empty
// string, so a comparison with the expected bytes fails instead of the read.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream is flushed and closed when the function returns, so
// the code under test finds the complete file.
void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Sets up one administration object, its dispatcher, a fake service, a fake window and a temporary
// folder. GoogleTest builds a new fixture for each test, so requests, dialog counts and files do
// not carry over; the service client set by ConfigureAPI lies outside the fixture and has to be
// put back by TearDown.
class AdminTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp writes the name it picked over the six X's, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kivo-admin-XXXXXX";
    dir = mkdtemp(tmpl);
    testing::connectTo(service.url());
    bindAdminAPI(d, admin);
    // The backup methods need the window for their dialogs, and context() waits until this has
    // been called. It comes last, when the methods are bound and the client is connected.
    admin.SetContext(bind::Context(&window));
  }
  // Takes the client away again, since it would otherwise still point at this fixture's service
  // after the fixture is gone. The folder goes with everything the test left in it.
  void TearDown() override {
    testing::signOut();
    ConfigureAPI(nullptr);
    fs::remove_all(dir);
  }

  // Goes through the dispatcher by name, as the page does, so the binding, the decoding of the
  // arguments and the encoding of the result are tested along with the method. The value is JSON
  // text: a string result comes back in quotes and a method without a result gives null.
  Result<std::string> call(const std::string& method, const std::string& args = "[]") {
    return d.call("AdminAPI", method, args);
  }

  // Plays the rows one after another against the same service. A failed ASSERT returns from this
  // function, so the rest of that table is skipped, while a failed EXPECT lets the remaining rows
  // run.
  void runTable(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.method + " " + c.args);
      // Forgets the previous row's request, without which the count of exactly one below would
      // hold for the first row alone.
      service.clear_requests();
      service.on(c.httpMethod, c.target, c.reply);
      auto r = call(c.method, c.args);
      ASSERT_TRUE(r) << r.error().text();
      auto seen = service.requests();
      // Catches a method that asks twice as well as one that does not ask, and guards the seen[0]
      // reads that follow.
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].method, c.httpMethod);
      EXPECT_EQ(seen[0].target, c.target);
      EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
      // An empty sentBody is a check of its own: the request must carry neither a body nor a
      // Content-Type. An empty JSON object sent in its place would fail here.
      if (c.sentBody.empty()) {
        EXPECT_EQ(seen[0].body, "");
        EXPECT_FALSE(seen[0].has_header("Content-Type"));
      } else {
        // Both sides are compared as JSON values. Key order does not matter, but a missing key, an
        // extra key or a different order within an array does.
        EXPECT_EQ(parsed(seen[0].body), parsed(c.sentBody));
      }
      EXPECT_EQ(parsed(*r), parsed(c.result));
    }
  }

  // Lists the entries directly in the folder, subfolders by name but not their contents. Directory
  // iteration has no fixed order, so the names are sorted before tests compare them with a list.
  std::vector<std::string> folder() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  FakeService service;
  AdminAPI admin;
  bind::Dispatcher d;
  std::string dir;
  // The window's dialogs, answered by the test.
  struct Window final : bind::Dialogs {
    // Keeps just the reference. The window is built before the fixture members declared after it,
    // so this constructor must not touch them.
    explicit Window(AdminTest& test) : t(test) {}
    // Counts the dialog and keeps its options before it answers, so both can be checked even when
    // the answer is a failure or a cancel.
    Result<std::string> save_file(const bind::SaveDialogOptions& o) override {
      ++t.dialogs;
      t.saveSeen = o;
      return t.dialogAnswer();
    }
    Result<std::string> open_file(const bind::OpenDialogOptions& o) override {
      ++t.dialogs;
      t.openSeen = o;
      return t.dialogAnswer();
    }
    // No administration method is expected to ask for a folder. One that did would get this error
    // and not a made-up path.
    Result<std::string> choose_folder(std::string_view) override { return fail("not asked for here"); }
    AdminTest& t;
  };
  Window window{*this};
  // The options of the latest save dialog, and below them those of the latest open dialog. They
  // are overwritten by the next dialog of the same kind.
  bind::SaveDialogOptions saveSeen;
  bind::OpenDialogOptions openSeen;
  int dialogs = 0;
  // What the next dialog returns, whether it saves or opens. The default is an empty path, which
  // the backup methods take as a cancel, so a test that needs a file has to set this first.
  std::function<Result<std::string>()> dialogAnswer = [] { return std::string(); };
};

const std::string kUser =
    R"({"ID":0,"Email":"","DisplayName":"","Role":"","LastLoginAt":"","IsActive":false,"MustChangePassword":false})";
// The profile as the service words it; kProfilePage is the same profile as the page gets it.
// Change the two together: values match one to one and the key spelling differs, such as taxId
// against TaxID. Some theme colours are empty on purpose of the mapping, and have to arrive as
// empty strings.
const std::string kProfileReply =
    R"({"legalName":"PT Contoh","address":"Jl. Satu","phone":"021","email":"a@b.id","taxId":"01.234",)"
    R"("currency":"IDR","canonicalUoM":"Lot","themeQDeep":"#1A237E","themeQAccent":"","themeQSoft":"",)"
    R"("themeQInk":"","themePDeep":"","themePAccent":"#284AF3","themePSoft":"","themePInk":"","hasLogo":true})";
const std::string kProfilePage =
    R"({"LegalName":"PT Contoh","Address":"Jl. Satu","Phone":"021","Email":"a@b.id","TaxID":"01.234",)"
    R"("Currency":"IDR","CanonicalUoM":"Lot","ThemeQDeep":"#1A237E","ThemeQAccent":"","ThemeQSoft":"",)"
    R"("ThemeQInk":"","ThemePDeep":"","ThemePAccent":"#284AF3","ThemePSoft":"","ThemePInk":"","HasLogo":true})";

// Requests about members. The ids 0 and -7 go into the path as they are, because judging an id is
// left to the service. Unknown reply fields are dropped, absent ones become zero values, and a
// method without a result gives null whether the service answers 204 or 200 with a body.
std::vector<Case> teamCases() {
  return {
      {"ListUsers", "[]", "GET", "/v1/admin/users", "",
       {200, R"({"users":[{"id":3,"email":"ayu@contoh.id","displayName":"Ayu","role":"admin",)"
             R"("lastLoginAt":"2025-01-02T03:04:05Z","isActive":true,"mustChangePassword":true,"extra":1}]})"},
       R"([{"Email":"ayu@contoh.id","DisplayName":"Ayu","Role":"admin","LastLoginAt":"2025-01-02T03:04:05Z",)"
       R"("ID":3,"IsActive":true,"MustChangePassword":true}])"},
      // An absent or null list is an empty one.
      {"ListUsers", "[]", "GET", "/v1/admin/users", "", {200, "{}"}, "[]"},
      {"ListUsers", "[]", "GET", "/v1/admin/users", "", {200, R"({"users":null})"}, "[]"},
      {"CreateUser", R"(["new@contoh.id","Budi","staff"])", "POST", "/v1/admin/users",
       R"({"email":"new@contoh.id","displayName":"Budi","role":"staff"})",
       {201, R"({"id":9,"email":"new@contoh.id","role":"staff","mustChangePassword":true})"},
       R"({"Email":"new@contoh.id","DisplayName":"","Role":"staff","LastLoginAt":"","ID":9,"IsActive":false,)"
       R"("MustChangePassword":true})"},
      {"SetUserRole", R"([0,"admin"])", "PATCH", "/v1/admin/users/0/role", R"({"role":"admin"})", {204, ""}, "null"},
      {"SetUserRole", R"([-7,"staff"])", "PATCH", "/v1/admin/users/-7/role", R"({"role":"staff"})",
       {200, R"({"ignored":true})"}, "null"},
      {"SetUserActive", "[12,false]", "PATCH", "/v1/admin/users/12/active", R"({"active":false})", {204, ""}, "null"},
      {"DeleteUser", "[12]", "DELETE", "/v1/admin/users/12", "", {200, R"({"email":"gone@contoh.id"})"},
       R"("gone@contoh.id")"},
      {"IssuePasswordReset", "[12]", "POST", "/v1/admin/users/12/reset", "", {200, R"({"token":"INV-123"})"},
       R"("INV-123")"},
      {"SetUserEmail", R"([12,"baru@contoh.id"])", "PATCH", "/v1/admin/users/12/email", R"({"email":"baru@contoh.id"})",
       {200, R"({"email":"baru@contoh.id","previousEmail":"lama@contoh.id"})"},
       R"({"Email":"baru@contoh.id","PreviousEmail":"lama@contoh.id"})"},
      {"ListEmailChangeRequests", "[]", "GET", "/v1/admin/email-change-requests", "",
       {200, R"({"requests":[{"id":4,"userId":12,"email":"a@x.id","displayName":"A","proposedEmail":"b@x.id",)"
             R"("status":"pending","requestedAt":"2025-02-01T00:00:00Z"}]})"},
       R"([{"Email":"a@x.id","DisplayName":"A","ProposedEmail":"b@x.id","Status":"pending",)"
       R"("RequestedAt":"2025-02-01T00:00:00Z","ID":4,"UserID":12}])"},
      {"DecideEmailChange", "[4,true]", "POST", "/v1/admin/email-change-requests/4/approve", "", {200, "{}"}, "null"},
      {"DecideEmailChange", "[4,false]", "POST", "/v1/admin/email-change-requests/4/reject", "", {204, ""}, "null"},
  };
}

// Requests about the company. Labels and units are read under /v1/company but written under
// /v1/admin/company. The preview takes verdict, deep, accent, soft, ink, while its query runs
// accent, deep, ink, soft, verdict, so the row uses five different values to expose a swap;
// "#1A237E" travels as %231A237E.
std::vector<Case> companyCases() {
  return {
      {"GetCompanyLabels", "[]", "GET", "/v1/company/labels", "",
       {200, R"({"labels":[{"key":"docTitle","value":"","default":"QUOTATION","maxLength":40,"terms":false}]})"},
       R"([{"Key":"docTitle","Value":"","Default":"QUOTATION","MaxLength":40,"Terms":false}])"},
      // Fields the page left out go with their zero value.
      {"UpdateCompanyLabels", R"([[{"Key":"docTitle","Value":"PENAWARAN"}]])", "PUT", "/v1/admin/company/labels",
       R"({"labels":[{"key":"docTitle","value":"PENAWARAN","default":"","maxLength":0,"terms":false}]})",
       {200, R"({"labels":null})"}, "[]"},
      {"GetPortalPreviewHTML", R"(["valid","#1A237E","#284AF3","#D6E4FF","#1a1a1a"])", "GET",
       "/v1/admin/company/portal-preview?accent=%23284AF3&deep=%231A237E&ink=%231a1a1a&soft=%23D6E4FF&verdict=valid",
       "", {200, "<html>ok</html>"}, R"("<html>ok</html>")"},
      {"GetCompanyProfile", "[]", "GET", "/v1/admin/company", "", {200, kProfileReply}, kProfilePage},
      // HasLogo is the service's to say: it is not sent.
      {"UpdateCompanyProfile", "[" + kProfilePage + "]", "PUT", "/v1/admin/company",
       R"({"legalName":"PT Contoh","address":"Jl. Satu","phone":"021","email":"a@b.id","taxId":"01.234",)"
       R"("currency":"IDR","canonicalUoM":"Lot","themeQDeep":"#1A237E","themeQAccent":"","themeQSoft":"",)"
       R"("themeQInk":"","themePDeep":"","themePAccent":"#284AF3","themePSoft":"","themePInk":""})",
       {200, kProfileReply}, kProfilePage},
      {"UpdateCompanyGeneral", R"(["PT Contoh","Jl. Satu","021","a@b.id","01.234","IDR"])", "PUT",
       "/v1/admin/company/general",
       R"({"legalName":"PT Contoh","address":"Jl. Satu","phone":"021","email":"a@b.id","taxId":"01.234","currency":"IDR"})",
       {200, kProfileReply}, kProfilePage},
      {"UpdateQuotationTheme", R"(["#1A237E","","#D6E4FF","#1a1a1a"])", "PUT", "/v1/admin/company/theme/quotation",
       R"({"deep":"#1A237E","accent":"","soft":"#D6E4FF","ink":"#1a1a1a"})", {200, kProfileReply}, kProfilePage},
      {"UpdatePortalTheme", R"(["#111111","#222222","#333333","#444444"])", "PUT", "/v1/admin/company/theme/portal",
       R"({"deep":"#111111","accent":"#222222","soft":"#333333","ink":"#444444"})", {200, kProfileReply},
       kProfilePage},
      {"GetCompanyUnits", "[]", "GET", "/v1/company/units", "",
       {200, R"({"units":[{"value":"Lot","label":"Lot"},{"value":"Pc","label":"Piece"}]})"},
       R"([{"Value":"Lot","Label":"Lot"},{"Value":"Pc","Label":"Piece"}])"},
      {"UpdateCompanyUnits", R"([[{"Value":"Pc"},{"Value":"Set","Label":"Set"}],"Pc"])", "PUT",
       "/v1/admin/company/units",
       R"({"units":[{"value":"Pc","label":""},{"value":"Set","label":"Set"}],"canonicalUoM":"Pc"})",
       {200, R"({"units":[{"value":"Pc","label":"Pc"}]})"}, R"([{"Value":"Pc","Label":"Pc"}])"},
      {"GetCompanyLogo", "[]", "GET", "/v1/admin/company/logo", "",
       {200, R"({"logoBase64":"iVBORw0=","logoMime":"image/png","builtIn":true})"},
       R"({"LogoBase64":"iVBORw0=","LogoMime":"image/png","BuiltIn":true})"},
      {"SetCompanyLogo", R"(["iVBORw0=","image/png"])", "PUT", "/v1/admin/company/logo",
       R"({"logoBase64":"iVBORw0=","logoMime":"image/png"})", {204, ""}, "null"},
      {"ClearCompanyLogo", "[]", "DELETE", "/v1/admin/company/logo", "", {204, ""}, "null"},
  };
}

// Requests about clients and account deletions. The address is sent as "address" and comes back as
// "primaryAddress". A reply to CreateClient without quotationCount gives 0, and a decision
// succeeds on a 200 with an empty body too, since it reads nothing from the reply.
std::vector<Case> clientCases() {
  return {
      {"ListClients", "[]", "GET", "/v1/clients", "",
       {200, R"({"clients":[{"id":5,"code":7,"name":"PT Pelanggan","primaryAddress":"Jl. Dua","quotationCount":3}]})"},
       R"([{"Name":"PT Pelanggan","PrimaryAddress":"Jl. Dua","ID":5,"QuotationCount":3,"Code":7}])"},
      {"ListClients", "[]", "GET", "/v1/clients", "", {200, R"({"clients":null})"}, "[]"},
      {"CreateClient", R"([12,"PT Baru","Jl. Tiga"])", "POST", "/v1/admin/clients",
       R"({"code":12,"name":"PT Baru","address":"Jl. Tiga"})",
       {201, R"({"id":6,"code":12,"name":"PT Baru","primaryAddress":"Jl. Tiga"})"},
       R"({"Name":"PT Baru","PrimaryAddress":"Jl. Tiga","ID":6,"QuotationCount":0,"Code":12})"},
      {"UpdateClient", R"([6,"PT Baru Jaya","Jl. Empat"])", "PATCH", "/v1/admin/clients/6",
       R"({"name":"PT Baru Jaya","address":"Jl. Empat"})",
       {200, R"({"id":6,"code":12,"name":"PT Baru Jaya","primaryAddress":"Jl. Empat","quotationCount":2})"},
       R"({"Name":"PT Baru Jaya","PrimaryAddress":"Jl. Empat","ID":6,"QuotationCount":2,"Code":12})"},
      {"DeleteClient", "[6]", "DELETE", "/v1/admin/clients/6", "", {200, R"({"name":"PT Baru Jaya"})"},
       R"("PT Baru Jaya")"},
      {"ListDeletionRequests", "[]", "GET", "/v1/admin/deletion-requests", "",
       {200, R"({"requests":[{"id":8,"userId":12,"email":"a@x.id","displayName":"A","status":"pending",)"
             R"("requestedAt":"2025-03-01T00:00:00Z"}]})"},
       R"([{"Email":"a@x.id","DisplayName":"A","Status":"pending","RequestedAt":"2025-03-01T00:00:00Z","ID":8,"UserID":12}])"},
      {"DecideDeletion", "[8,true]", "POST", "/v1/admin/deletion-requests/8/approve", "", {204, ""}, "null"},
      {"DecideDeletion", "[8,false]", "POST", "/v1/admin/deletion-requests/8/reject", "", {200, ""}, "null"},
  };
}

// The three tables are separate tests, so an ASSERT that ends one of them does not keep the others
// from running.
TEST_F(AdminTest, TeamRequestsAndReplies) { runTable(teamCases()); }
TEST_F(AdminTest, CompanyRequestsAndReplies) { runTable(companyCases()); }
TEST_F(AdminTest, ClientAndDeletionRequestRequestsAndReplies) { runTable(clientCases()); }

TEST_F(AdminTest, PortalPreviewPathEscapesEveryValueAndKeepsEveryKey) {
  EXPECT_EQ(PortalPreviewPath("", "", "", "", ""), "/v1/admin/company/portal-preview?accent=&deep=&ink=&soft=&verdict=");
  // The arguments are verdict, deep, accent, soft, ink. The accent "ü" is escaped as its two UTF-8
  // bytes, %C3%BC. The space in the verdict becomes "+", which is why the plus in "1+1" has to
  // become %2B: otherwise it would read back as a space.
  EXPECT_EQ(PortalPreviewPath("not valid", "#a&b=c", "ü", "1+1", "x/y?"),
            "/v1/admin/company/portal-preview?accent=%C3%BC&deep=%23a%26b%3Dc&ink=x%2Fy%3F&soft=1%2B1&verdict=not+valid");
}

TEST_F(AdminTest, ServiceFailuresReachThePageUnchanged) {
  struct Failure {
    std::string method, args, httpMethod, target;
    FakeReply reply;
    // The start of the text the page must see. The two "read server response: " rows stop before
    // the detail of the parse error, so they do not depend on its wording.
    std::string text;
  };
  // Where the reply is JSON with an "error" text, that text reaches the page. The 401 without one
  // gives the signed-out message, and the 500 whose body is not JSON gives the general one instead
  // of showing "oops".
  const std::vector<Failure> failures = {
      {"ListUsers", "[]", "GET", "/v1/admin/users", {403, R"({"error":"admin access required","code":"forbidden"})"},
       "admin access required"},
      {"DeleteClient", "[6]", "DELETE", "/v1/admin/clients/6",
       {409, R"({"error":"client has quotations and cannot be deleted"})"}, "client has quotations and cannot be deleted"},
      {"SetUserRole", R"([1,"admin"])", "PATCH", "/v1/admin/users/1/role", {401, "{}"}, "signed out; sign in again"},
      {"GetPortalPreviewHTML", R"(["valid","","","",""])", "GET",
       "/v1/admin/company/portal-preview?accent=&deep=&ink=&soft=&verdict=valid", {500, "oops"}, "server request failed"},
      // A reply of the wrong shape is not taken for an empty one.
      {"GetCompanyUnits", "[]", "GET", "/v1/company/units", {200, R"({"units":"Lot"})"}, "read server response: "},
      {"CreateUser", R"(["a@b.id","A","staff"])", "POST", "/v1/admin/users", {200, ""}, "read server response: "},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.method);
    service.on(f.httpMethod, f.target, f.reply);
    auto r = call(f.method, f.args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(f.text)) << r.error().text();
    // A failure that began as a 200 reply comes from reading the body and is left out here. For
    // the refusals the HTTP status must still be readable from the error, for instance 409 for the
    // client that has quotations.
    if (f.reply.status != 200) {
      EXPECT_EQ(apiclient::StatusOf(r.error()), f.reply.status);
    }
  }
}

TEST_F(AdminTest, WithoutAServiceClientEveryServiceMethodFailsButTheCatalogueAnswers) {
  // Undoes the connection SetUp made, so the methods find no client at all.
  ConfigureAPI(nullptr);
  std::vector<Case> all = teamCases();
  // The rows are reused for their method names and arguments alone; replies and results in them
  // play no part here. A method added to one of the tables is therefore covered by this test as
  // well.
  for (auto group : {companyCases(), clientCases()}) all.insert(all.end(), group.begin(), group.end());
  // The members left out of the row are empty, which is enough because the loop reads nothing but
  // method and args.
  all.push_back({"DownloadBackup", "[]"});
  all.push_back({"RestoreBackup", "[]"});
  for (const Case& c : all) {
    SCOPED_TRACE(c.method);
    auto r = call(c.method, c.args);
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrAPINotConfigured));
    EXPECT_EQ(r.error().text(), "API client is not configured");
  }
  // The two backup methods must notice the absent client before they open a dialog. Otherwise
  // someone would pick a file for a restore that cannot start.
  EXPECT_EQ(dialogs, 0);
  EXPECT_TRUE(service.requests().empty());

  auto catalogue = call("GetCurrencyCatalogue");
  ASSERT_TRUE(catalogue) << catalogue.error().text();
  Json rows = parse_json(*catalogue).value();
  ASSERT_EQ(rows.size(), currency::Catalogue().size());
  // The catalogue's key is the lower-case "code", unlike the capitalised keys of the service
  // records in the tables above.
  EXPECT_EQ(rows[0]["code"], currency::Catalogue()[0].Code);
}

// ---- backups ----

constexpr const char* kLatest = "/v1/admin/backup/latest";
// The length 8 is given because the literal holds a zero byte that belongs to the data; without it
// the string would end after seven bytes. With the filler the dump is 70008 bytes long.
const std::string kDump = std::string("PGDMP\x01\x0e\x00", 8) + std::string(70000, '\x7f');

TEST_F(AdminTest, DownloadWritesTheWholeBackupOwnerOnlyUnderTheOfferedName) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string offered;
  };
  // The service's file name is cut down to its last part, so "a/b/nightly.dump" is offered as
  // "nightly.dump" and cannot steer the dialog into another folder. Without the header a fixed
  // name is offered.
  const std::vector<Row> rows = {
      {{{"Content-Disposition", R"(attachment; filename="a/b/nightly.dump")"}}, "nightly.dump"},
      {{}, "kivo-backup.dump"},
  };
  const std::string path = dir + "/backup.dump";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offered);
    // A file already there is replaced whole and loses its wider permissions.
    spit(path, "old contents");
    ::chmod(path.c_str(), 0644);
    service.on("GET", kLatest, {200, kDump, row.headers});
    // Captures the path by reference, which holds because path outlives the loop. The answer
    // differs from the offered name, showing that the file goes where the person chose.
    dialogAnswer = [&] { return path; };

    auto r = call("DownloadBackup");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(parse_json(*r).value(), path);
    EXPECT_EQ(saveSeen.Title, "Save Database Backup");
    EXPECT_EQ(saveSeen.DefaultFilename, row.offered);
    EXPECT_EQ(saveSeen.DefaultDirectory, "");
    ASSERT_EQ(saveSeen.Filters.size(), 1u);
    EXPECT_EQ(saveSeen.Filters[0].DisplayName, "Postgres Dump (*.dump)");
    EXPECT_EQ(saveSeen.Filters[0].Pattern, "*.dump");

    // Compares all 70008 bytes, so a write that stopped at the zero byte in the header would be
    // caught.
    EXPECT_EQ(slurp(path), kDump);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask leaves out the file-type bits of st_mode. The file started at 0644, so 0600 shows
    // that the old permissions were not kept.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A temporary file left beside the backup would appear as a second name here.
    EXPECT_EQ(folder(), (std::vector<std::string>{"backup.dump"}));
  }
}

TEST_F(AdminTest, DownloadFailuresLeaveNoFileBehind) {
  struct Row {
    std::string name;
    FakeReply reply;
    std::function<Result<std::string>()> answer;
    std::string text;  // the error's text, or its beginning
    // How many dialogs the row may open: 0 when the service refuses, since there is nothing to
    // save, and 1 in the other rows.
    int dialogs;
  };
  const std::string occupied = dir + "/occupied.dump";  // a folder: the rename cannot replace it
  // The rows follow the order of the steps: the request, the dialog, then the write. A dialog's
  // own error gets the prefix "open save dialog: ", while an empty path is reported as a cancel
  // without one.
  const std::vector<Row> rows = {
      {"service refuses", {403, R"({"error":"admin access required"})"}, [] { return std::string("/x"); },
       "admin access required", 0},
      {"cancelled", {200, kDump}, [] { return std::string(); }, "user cancelled", 1},
      {"dialog fails", {200, kDump}, []() -> Result<std::string> { return fail("no display"); },
       "open save dialog: no display", 1},
      {"folder missing", {200, kDump}, [this] { return dir + "/missing/backup.dump"; }, "write backup: ", 1},
      {"path is a folder", {200, kDump}, [&] { return occupied; }, "write backup: ", 1},
  };
  fs::create_directory(occupied);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The counter belongs to the fixture and runs on across rows, so it is set back to compare
    // each row with its own number.
    dialogs = 0;
    service.clear_requests();
    service.on("GET", kLatest, row.reply);
    dialogAnswer = row.answer;

    auto r = call("DownloadBackup");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(row.text)) << r.error().text();
    EXPECT_EQ(dialogs, row.dialogs);
    // The download comes first, whatever the dialog then does.
    EXPECT_EQ(service.requests().size(), 1u);
    // The one entry is the folder made above. A half-written file would show here, and so would a
    // "missing" folder if the method had created it.
    EXPECT_EQ(folder(), (std::vector<std::string>{"occupied.dump"}));
    // folder() does not look inside subfolders, so this checks separately that nothing was written
    // into the chosen one.
    EXPECT_TRUE(fs::is_empty(occupied));
  }
}

TEST_F(AdminTest, RestoreUploadsTheChosenDump) {
  // The space in the name is there for the upload, which must carry the file name unchanged.
  const std::string path = dir + "/nightly 2025.dump";
  // The bare five-byte header is the shortest file accepted; the check looks at the header alone
  // and leaves the rest of the dump to the service. The second pass sends a dump with a zero byte
  // in it.
  for (const std::string& bytes : {std::string("PGDMP"), kDump}) {
    SCOPED_TRACE(bytes.size());
    spit(path, bytes);
    service.clear_requests();
    service.on("POST", "/v1/admin/backup/restore",
               {200, R"({"safetySnapshot":"pre-restore-20250301.dump","quotations":12,"revisions":30,)"
                     R"("kept":"Kept from before the restore: the numbering."})"});
    dialogAnswer = [&] { return path; };

    auto r = call("RestoreBackup");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(parsed(*r), parsed(R"({"SafetySnapshot":"pre-restore-20250301.dump","Quotations":12,"Revisions":30,)"
                                 R"("Kept":"Kept from before the restore: the numbering."})"));
    EXPECT_EQ(openSeen.Title, "Select Database Backup to Restore");
    ASSERT_EQ(openSeen.Filters.size(), 1u);
    EXPECT_EQ(openSeen.Filters[0].DisplayName, "Postgres Dump (*.dump)");
    EXPECT_EQ(openSeen.Filters[0].Pattern, "*.dump");

    auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/v1/admin/backup/restore");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    ASSERT_EQ(seen[0].files.size(), 1u);
    EXPECT_EQ(seen[0].files[0].field, "dump");
    // The name without its folder, so the path on the person's machine is not sent along.
    EXPECT_EQ(seen[0].files[0].file_name, "nightly 2025.dump");
    EXPECT_EQ(seen[0].files[0].content, bytes);
  }
}

// A restore answers only once the service has loaded and checked the whole backup: the desktop
// waits for that answer past the stall time-out of its transfers. When a proxy in between stops
// waiting, the restore behind it goes on, and the person is told so rather than that it failed.
TEST_F(AdminTest, RestoreWaitsForTheServiceAndNeverCallsALostAnswerAFailure) {
  apiclient::ClientOptions options;
  // One second keeps the test short: the delayed reply in the first row exceeds it, and a client
  // that applied the stall time-out to the wait for an answer would give up.
  options.stall_timeout = std::chrono::seconds(1);
  // Replaces the client from SetUp, since the time-out is chosen when a client is made.
  ConfigureAPI(apiclient::New(service.url(), [] { return std::string("tok"); }, options));
  const std::string path = dir + "/large.dump";
  spit(path, kDump);
  dialogAnswer = [&] { return path; };
  struct Row {
    std::string name;
    FakeReply reply;
    std::string result;  // the page's JSON result; empty: the call fails
    std::string text;    // the failure's text begins with this
  };
  // The first row's answer is held back by 4000, well past the one-second stall time-out, and must
  // still arrive as a success. The second is a 504 with an HTML page: the backup had already gone
  // out, so the error has to say that the outcome is unknown.
  const std::vector<Row> rows = {
      {"an answer after the stall time-out",
       {200, R"({"safetySnapshot":"kivo-safety-x.dump","quotations":40000,"revisions":80000,"kept":"k"})", {}, 4000},
       R"({"SafetySnapshot":"kivo-safety-x.dump","Quotations":40000,"Revisions":80000,"Kept":"k"})", ""},
      {"a proxy that stopped waiting",
       {504, "<html><body>504 Gateway Time-out</body></html>", {{"Content-Type", "text/html"}}},
       "", std::string(ErrRestoreUnanswered.text())},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service.on("POST", "/v1/admin/backup/restore", row.reply);
    auto r = call("RestoreBackup");
    // An empty result marks a row that must fail. The successful row is finished here, and
    // continue keeps it from the failure checks below.
    if (!row.result.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(parsed(*r), parsed(row.result));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(row.text)) << r.error().text();
  }
}

// While the page waits for a backup to come or a restore to go, it asks, call after call, how far
// the transfer has come: a download's bytes so far of its length; a restore's file, sent whole
// while the service has yet to answer. Each call sees only its own transfer, and once the call has
// ended nothing is under way.
TEST_F(AdminTest, ThePageSeesHowFarABackupTransferHasCome) {
  const std::string path = dir + "/backup.dump";
  dialogAnswer = [&] { return path; };
  // The idle answer: all four counters at zero. It is expected before a transfer, after it, and
  // from the other transfer while one is running.
  const std::string nothing = R"({"Received":0,"Total":0,"Sent":0,"SendTotal":0})";
  struct Row {
    std::string name;
    std::string method;    // the transfer
    std::string progress;  // what the page asks meanwhile
    std::string other;     // the other transfer's question, answered with nothing
    std::string httpMethod;
    std::string target;
    FakeReply reply;  // held after its head and pause_at bytes until released
    std::function<bool(const nlohmann::json&)> halfway;
  };
  const std::int64_t dump = static_cast<std::int64_t>(kDump.size());
  const std::vector<Row> rows = {
      {"download", "DownloadBackup", "DownloadBackupProgress", "RestoreBackupProgress", "GET", kLatest,
       {200, kDump, {}, 0, 1000},
       [&](const nlohmann::json& p) {
         // The reply pauses after 1000 bytes, so this state stays put until release() and can be
         // matched exactly: 1000 received of 70008, with nothing counted as sent.
         return p == parsed(R"({"Received":1000,"Total":)" + std::to_string(dump) + R"(,"Sent":0,"SendTotal":0})");
       }},
      {"restore", "RestoreBackup", "RestoreBackupProgress", "DownloadBackupProgress", "POST",
       "/v1/admin/backup/restore", {200, R"({"safetySnapshot":"s.dump","quotations":1,"revisions":2})", {}, 0, 0},
       [&](const nlohmann::json& p) {
         // The file and the form's few lines around it.
         return p["Sent"] == p["SendTotal"] && p["SendTotal"].get<std::int64_t>() > dump &&
                p["SendTotal"].get<std::int64_t>() < dump + 1024;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    spit(path, kDump);
    // A service for this row alone, whose reply stays held until it is released. It is declared
    // before the thread, so it is still there while the transfer uses it.
    FakeService slow;
    slow.on(row.httpMethod, row.target, row.reply);
    testing::connectTo(slow.url());
    // The fallback "failed" is not JSON, so a progress call that fails makes the parse throw
    // instead of passing for an idle answer.
    EXPECT_EQ(parsed(call(row.progress).value_or("failed")), parsed(nothing));

    // Written by the transfer thread and read here after join, which is what makes it fit to read
    // without a lock.
    Result<std::string> done;
    // The call returns when the transfer has ended, so it runs on a thread of its own while this
    // one asks for progress, the way the page's calls do.
    std::thread transfer([&] { done = call(row.method); });
    std::string seen;
    // Bounds the wait. A transfer that does not reach the halfway state gives a failed check with
    // its last progress, not a test that hangs.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Keeps the latest answer in seen, so the check after the loop judges and prints the state at
    // which polling stopped.
    while (!row.halfway(parsed(seen = call(row.progress).value_or("{}"))) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // EXPECT and not ASSERT: an early return here would destroy a thread that has not been joined,
    // which ends the whole program.
    EXPECT_TRUE(row.halfway(parsed(seen))) << seen;
    EXPECT_EQ(parsed(call(row.other).value_or("failed")), parsed(nothing));
    // Has to come before the join, because the transfer is still waiting for the rest of the held
    // reply.
    slow.release();
    transfer.join();
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(parsed(call(row.progress).value_or("failed")), parsed(nothing));
    testing::connectTo(service.url());  // lets go of the kept-alive connection, so `slow` stops at once
  }
}

TEST_F(AdminTest, RestoreRefusesWhatItCannotSendWithoutARequest) {
  struct Row {
    std::string name;
    // Given a path where no file exists, because the loop removes the previous row's file first.
    // The "missing file" row relies on this and writes nothing.
    std::function<void(const std::string&)> make;  // writes the file at the path
    std::function<Result<std::string>(const std::string&)> answer;
    std::string text;
  };
  // The usual answer: the person picks the file the row has just made.
  auto chosen = [](const std::string& p) -> Result<std::string> { return p; };
  // The dump rows test the header: "PGDM" is one byte short of it, and "PGDMX" is long enough but
  // differs in the fifth byte. The last two rows write a good dump, so the refusal can come from
  // the dialog alone.
  const std::vector<Row> rows = {
      {"four bytes", [](const std::string& p) { spit(p, "PGDM"); }, chosen,
       "not a Postgres custom-format dump (missing PGDMP header)"},
      {"wrong magic", [](const std::string& p) { spit(p, "PGDMX" + std::string(100, '\0')); }, chosen,
       "not a Postgres custom-format dump (missing PGDMP header)"},
      {"empty file", [](const std::string& p) { spit(p, ""); }, chosen,
       "not a Postgres custom-format dump (missing PGDMP header)"},
      // One byte over 512 MiB (sparse, so the test writes nothing): refused before it is read.
      {"one byte too large",
       [](const std::string& p) {
         // Starts with the right header, leaving the size as the reason for the refusal.
         spit(p, "PGDMP");
         // 512 shifted left by 20 is 536870912 bytes, the limit itself; the added 1 makes
         // 536870913, the smallest size that is refused.
         fs::resize_file(p, (std::uintmax_t{512} << 20) + 1);
       },
       chosen, "backup file is larger than 512 MiB"},
      {"missing file", [](const std::string&) {}, chosen,
       "read backup file: open "},
      {"cancelled", [](const std::string& p) { spit(p, kDump); },
       [](const std::string&) -> Result<std::string> { return std::string(); }, "user cancelled"},
      {"dialog fails", [](const std::string& p) { spit(p, kDump); },
       [](const std::string&) -> Result<std::string> { return fail("no display"); }, "open file dialog: no display"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir + "/pick.dump";
    fs::remove(path);
    row.make(path);
    // Captures the row and its path by reference. Both last until the end of this pass, and the
    // dialog is asked within it.
    dialogAnswer = [&] { return row.answer(path); };

    auto r = call("RestoreBackup");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with(row.text)) << r.error().text();
    // The requests are not cleared between rows, so this covers the rows played before as well as
    // the current one.
    EXPECT_TRUE(service.requests().empty());
  }
}

}  // namespace
}  // namespace kivo::backend
