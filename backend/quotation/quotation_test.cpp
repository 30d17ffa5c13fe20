#include "backend/quotation/quotation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend/archive/archive.h"
#include "backend/archive/drafts.h"
#include "backend/session/service_client.h"
#include "backend/testing/stand_in_service.h"
#include "bind/dispatch.h"

namespace kivo::backend {
namespace {

using testing::StandInService;

// The \n sits in a raw string, so it is a JSON escape that becomes a line break only when the
// profile is parsed. hasLogo is what makes a refresh ask for the logo as well.
constexpr const char* kProfile =
    R"({"legalName":"PT Contoh Jaya","address":"Jl. Sudirman 1\nJakarta","currency":"usd","canonicalUoM":"Set",)"
    R"("themeQDeep":"#112233","themeQAccent":"","themeQSoft":"","themeQInk":"","hasLogo":true,"phone":"021"})";
// The value m appears twice; the later label, Meter, is the one that ends up in the unit map.
constexpr const char* kUnits =
    R"({"units":[{"value":"Set","label":"Sets"},{"value":"m","label":"metre"},{"value":"m","label":"Meter"}]})";

class QuotationTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::connectTo(service.url()); }
  // The session outlives the fixture, so it is ended here to keep it from reaching the next test.
  void TearDown() override { testing::signOut(); }

  // Registers the four answers a refresh can ask for. A test may call service.on again for one of
  // the routes afterwards; the newer answer then replaces the one set here.
  void serveCompany(const char* profile = kProfile) {
    service.on("GET", "/v1/company", 200, profile);
    service.on("GET", "/v1/company/units", 200, kUnits);
    service.on("GET", "/v1/company/labels", 200, R"({"labels":[{"key":"docTitle","value":"PENAWARAN"}]})");
    service.on("GET", "/v1/admin/company/logo", 200, R"({"logoBase64":"Q09NUEFOWQ==","logoMime":"image/png"})");
  }

  // Keeps the order of arrival, so comparing the result with a list also checks the sequence of
  // requests.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const auto& r : service.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  StandInService service;
  // Must stay declared before q: members are initialised in declaration order, and q is built from
  // this pointer.
  std::shared_ptr<SignInGate> gate = std::make_shared<SignInGate>();
  Quotation q{gate};
};

// The editor and the archive and drafts objects beside it under the page's "Quotation" share one gate.
TEST_F(QuotationTest, GatesRefuseBeforeAnyRequest) {
  // Archive and Drafts receive the gate by reference and the dispatcher binds to all three
  // objects, so they have to outlive the calls made below.
  Archive archive{*gate};
  Drafts drafts{*gate};
  bind::Dispatcher d;
  bindQuotation(d, q);
  bindArchive(d, archive);
  bindDrafts(d, drafts);
  // Signs out what SetUp connected, so every case in the table must stop at the gate.
  testing::signOut();
  struct Case {
    const char* method;
    const char* args;
  } cases[] = {
      {"RefreshCompanyIdentity", "[]"}, {"ListCustomers", "[]"},       {"SetRevisionContext", R"(["1501260001", 1])"},
      {"SetDraftContext", "[4]"},       {"ListQuotations", "[]"},      {"GetQuotation", "[1]"},
      {"GetQuotationRevision", "[1, 2]"}, {"ListDrafts", "[]"},        {"GetDraft", "[1]"},
      {"SaveDraft", R"([{"Payload":"{}"}])"}, {"DeleteDraft", "[1]"},
  };
  for (const auto& c : cases) {
    auto r = d.call("Quotation", c.method, c.args);
    ASSERT_FALSE(r) << c.method;
    EXPECT_EQ(r.error().text(), "not signed in") << c.method;
  }
  // An empty list shows that the gate is checked before a request is sent, not after the service
  // has refused one.
  EXPECT_TRUE(service.requests().empty());
  // requirePrepared does not look at sign-in: nobody is signed in here, yet the answer is about
  // the missing quotation.
  EXPECT_EQ(q.requirePrepared().error().text(), "no prepared quotation: call Prepare first");

  // Signed in, but no service client installed.
  testing::connectTo(service.url());
  // Sign-in still holds, so these calls pass the gate and fail at the next step, the lookup of the
  // client.
  ConfigureAPI(nullptr);
  EXPECT_EQ(d.call("Quotation", "ListDrafts", "[]").error().text(), "API client is not configured");
  EXPECT_EQ(d.call("Quotation", "RefreshCompanyIdentity", "[]").error().text(), "API client is not configured");

  // The context-clearing calls and CustomerID need no sign-in.
  EXPECT_EQ(d.call("Quotation", "ClearRevisionContext", "[]").value(), "null");
  // A method with no result answers with the JSON text null.
  EXPECT_EQ(d.call("Quotation", "ClearDraftContext", "[]").value(), "null");
  EXPECT_EQ(d.call("Quotation", "CustomerID", "[]").value(), "0");
}

TEST_F(QuotationTest, RefreshCompanyIdentityCachesProfileUnitsWordingAndLogo) {
  serveCompany();
  // Differs from the logo the service returns, so the checks can tell which of the two is in the
  // data.
  q.setBuiltinLogo("QlVJTFQtSU4=");
  ASSERT_TRUE(q.RefreshCompanyIdentity());

  // The logo comes last, because the profile must first say that there is one.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /v1/company", "GET /v1/company/units",
                                                 "GET /v1/company/labels", "GET /v1/admin/company/logo"}));
  for (const auto& r : service.requests()) EXPECT_EQ(r.authorization, "Bearer tok");

  auto id = q.cachedIdentity();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Name, "PT Contoh Jaya");
  EXPECT_EQ(id->Address, "Jl. Sudirman 1\nJakarta");
  // The identity keeps the currency as the service wrote it, in lower case.
  EXPECT_EQ(id->Currency, "usd");
  EXPECT_EQ(id->CanonicalUoM, "Set");
  EXPECT_EQ(id->ThemeQDeep, "#112233");
  EXPECT_EQ(id->Units, (std::map<std::string, std::string>{{"Set", "Sets"}, {"m", "Meter"}}));
  EXPECT_EQ(id->Labels.DocTitle, "PENAWARAN");
  // The service sent only docTitle; wording it leaves out is taken from the defaults.
  EXPECT_EQ(id->Labels.Subject, labels::DefaultLabels().Subject);
  // The logo goes into the quotation data, not into the cached identity.
  EXPECT_EQ(q.data().LogoBase64, "Q09NUEFOWQ==");

  // The logo is removed: the built-in one comes back.
  service.on("GET", "/v1/company", 200, R"({"legalName":"PT Contoh Jaya","hasLogo":false})");
  ASSERT_TRUE(q.RefreshCompanyIdentity());
  EXPECT_EQ(q.data().LogoBase64, "QlVJTFQtSU4=");
}

TEST_F(QuotationTest, RefreshCompanyIdentityFailures) {
  // The wording request failing is not an error: the default wording stays.
  serveCompany();
  service.on("GET", "/v1/company/labels", 500, "oops");
  ASSERT_TRUE(q.RefreshCompanyIdentity());
  EXPECT_EQ(q.cachedIdentity()->Labels, labels::DefaultLabels());

  // A flagged logo that is empty fails, with the identity already cached.
  Quotation fresh;
  service.on("GET", "/v1/admin/company/logo", 200, R"({"logoBase64":""})");
  auto r = fresh.RefreshCompanyIdentity();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "company has no uploaded logo");
  // The identity is stored before the logo is fetched, so a refresh can return an error and still
  // leave a usable cache behind.
  ASSERT_TRUE(fresh.cachedIdentity());
  EXPECT_EQ(fresh.cachedIdentity()->Name, "PT Contoh Jaya");

  // Through resolveCompanyIdentity: the failed refresh issues this quotation under the built-in
  // identity, the next one under the identity that refresh cached, without asking again.
  Quotation lazy;
  EXPECT_EQ(lazy.resolveCompanyIdentity().value().Name, "PT Talvo Miren Dumara");
  // Drops the recorded requests but keeps the registered answers, so the check below counts only
  // the second call.
  service.clear();
  EXPECT_EQ(lazy.resolveCompanyIdentity().value().Name, "PT Contoh Jaya");
  EXPECT_TRUE(service.requests().empty());

  // The profile or units failing is returned as the service said it.
  service.on("GET", "/v1/company/units", 403, R"({"error":"forbidden here"})");
  // A new object has no cached identity to fall back on, and calling the refresh directly returns
  // the error that resolveCompanyIdentity would cover with the built-in identity.
  r = Quotation().RefreshCompanyIdentity();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "forbidden here");
}

TEST_F(QuotationTest, ResolveCompanyIdentityCompletesOrFallsBack) {
  // Nothing cached and the service unreachable: the built-in identity, not completed.
  testing::connectTo("http://127.0.0.1:1");
  auto builtin = q.resolveCompanyIdentity();
  ASSERT_TRUE(builtin);
  EXPECT_EQ(*builtin, BuiltinIdentity());
  EXPECT_EQ(builtin->Name, "PT Talvo Miren Dumara");
  EXPECT_EQ(builtin->Units.size(), 14u);
  // The built-in identity is returned with its wording still blank, unlike the fetched ones below,
  // which come back completed.
  EXPECT_TRUE(builtin->Labels.DocTitle.empty());

  testing::connectTo(service.url());
  // Each row leaves out a different part of the identity. A name of blanks is replaced by the
  // built-in one, an empty or absent unit list by the 14 built-in units, and an absent canonical
  // unit by Lot. The first row expects 2 units, since kUnits repeats m.
  struct Case {
    const char* name;
    const char* profile;
    const char* units;
    const char* wantName;
    const char* wantCanonical;
    std::size_t wantUnits;
  } cases[] = {
      {"blank legal name", R"({"legalName":"  ","address":"Jl. A","canonicalUoM":"Set"})", kUnits,
       "PT Talvo Miren Dumara", "Set", 2},
      {"no units, no canonical unit", R"({"legalName":"PT B"})", R"({"units":[]})", "PT B", "Lot", 14},
      {"blank canonical unit stays", R"({"legalName":"PT C","canonicalUoM":"  "})", R"({})", "PT C", "  ", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serveCompany(c.profile);
    // Set after serveCompany so that it overrides the units registered there.
    service.on("GET", "/v1/company/units", 200, c.units);
    // A new object per row, because an identity cached by the row before would be returned without
    // a request.
    Quotation fresh;
    auto id = fresh.resolveCompanyIdentity();
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_EQ(id->Name, c.wantName);
    EXPECT_EQ(id->CanonicalUoM, c.wantCanonical);
    EXPECT_EQ(id->Units.size(), c.wantUnits);
    EXPECT_EQ(id->Labels.TermsHeading, labels::DefaultLabels().TermsHeading);  // wording completed
  }
  // Once cached, the identity is not fetched again.
  Quotation cached;
  ASSERT_TRUE(cached.resolveCompanyIdentity());
  service.clear();
  ASSERT_TRUE(cached.resolveCompanyIdentity());
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(QuotationTest, ResolveCustomerRelistsOnce) {
  service.on("GET", "/v1/clients", 200,
             R"({"clients":[{"name":"PT Satu","primaryAddress":"Jl. Satu","id":10,"quotationCount":2,"code":1}]})");
  // Fills the cached client list that the first lookup below relies on.
  ASSERT_EQ(q.ListCustomers().value().size(), 1u);

  service.clear();
  // The customer ID is matched against code, not id: this client has id 10 and code 1.
  auto hit = q.resolveCustomer(1);
  ASSERT_TRUE(hit);
  EXPECT_EQ(*hit, (std::pair<std::string, std::string>{"PT Satu", "Jl. Satu"}));
  EXPECT_TRUE(service.requests().empty());

  // A client added on the service since the list was fetched.
  service.on("GET", "/v1/clients", 200,
             R"({"clients":[{"name":"PT Satu","code":1},{"name":"PT Tujuh","primaryAddress":"Batam","code":7}]})");
  // Code 7 is not in the cached list, so the list is fetched once more and searched again.
  auto added = q.resolveCustomer(7);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->first, "PT Tujuh");
  EXPECT_EQ(targets(), std::vector<std::string>{"GET /v1/clients"});

  service.clear();
  auto missing = q.resolveCustomer(42);
  EXPECT_EQ(missing.error().text(), "invalid customer ID: 42");
  // One fetch, then it gives up; a code that does not exist must not cause repeated requests.
  EXPECT_EQ(service.requests().size(), 1u);

  service.on("GET", "/v1/clients", 500, "{}");
  // When the second fetch itself fails, the client may still exist, so the message adds the hint
  // to refresh.
  EXPECT_EQ(q.resolveCustomer(0).error().text(),
            "invalid customer ID: 0 (refresh the client list and try again)");

  // An absent list is an empty one.
  service.on("GET", "/v1/clients", 200, "{}");
  auto empty = q.ListCustomers();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(QuotationTest, EditorContexts) {
  // The number is trimmed before it is stored. It goes into both the context and the quotation
  // data, and Prepare carries the data's copy over into each newly prepared quotation.
  ASSERT_TRUE(q.SetRevisionContext("  1507260012 \t", 3));
  EXPECT_EQ(q.revisionContext(), (std::pair<std::string, std::uint16_t>{"1507260012", 3}));
  EXPECT_EQ(q.data().QuoteNumber, "1507260012");
  EXPECT_EQ(q.data().RevisionID, 3);

  // Only blanks remain after the entry is typed, so the call is refused before the number or the
  // revision changes.
  auto blank = q.SetRevisionContext("   ", 4);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "quote number is required for a revision");
  EXPECT_EQ(q.revisionContext().first, "1507260012");  // the previous context stays

  q.ClearRevisionContext();
  EXPECT_EQ(q.revisionContext(), (std::pair<std::string, std::uint16_t>{"", 0}));
  EXPECT_EQ(q.data().QuoteNumber, "");
  EXPECT_EQ(q.data().RevisionID, 0);

  ASSERT_TRUE(q.SetDraftContext(-5));  // taken as given
  EXPECT_EQ(q.activeDraftID(), -5);
  q.ClearDraftContext();
  EXPECT_EQ(q.activeDraftID(), 0);
}

// Leaves CanonicalUoM unset in the profile, so the resolved identity has to complete it.
struct FakeStore : QuotationStore {
  bool failCustomer = false;
  Result<CustomerRef> GetCustomerByCode(int code) override {
    if (failCustomer) return fail("customer code " + std::to_string(code) + " not found");
    return CustomerRef{"PT Toko", "Jl. Toko"};
  }
  Result<apicontract::CompanyProfile> GetCompanyProfile() override {
    apicontract::CompanyProfile p;
    p.LegalName = "PT Basis Data";
    p.Currency = "EUR";
    return p;
  }
  Result<std::vector<apicontract::CompanyUnit>> GetCompanyUnits() override {
    return std::vector<apicontract::CompanyUnit>{{"Box", "Boxes", 1}};
  }
  Result<labels::DocumentLabels> GetCompanyLabels() override { return labels::DefaultLabels(); }
};

// Refuses both checks with different texts, so a test can see which one was asked.
struct FakeAuth : QuotationAuthService {
  Result<void> CurrentUser() override { return fail("session revoked"); }
  Result<void> RequireAdmin() override { return fail("admin access required"); }
};

TEST_F(QuotationTest, DirectDatabaseMode) {
  auto store = std::make_shared<FakeStore>();
  // From here on the customer and the identity come from the store; the request list checked below
  // must stay empty.
  q.SetStore(store);
  auto id = q.resolveCompanyIdentity();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Name, "PT Basis Data");
  EXPECT_EQ(id->Units, (std::map<std::string, std::string>{{"Box", "Boxes"}}));
  // The fallback applies even though the store's only unit is Box.
  EXPECT_EQ(id->CanonicalUoM, "Lot");
  EXPECT_EQ(q.resolveCustomer(3).value().first, "PT Toko");
  store->failCustomer = true;
  // The store's own wording is replaced, and the hint to refresh is absent because no client list
  // is involved.
  EXPECT_EQ(q.resolveCustomer(3).error().text(), "invalid customer ID: 3");
  EXPECT_TRUE(service.requests().empty());

  // The authentication service decides sign-in, whatever the session token says.
  q.SetAuthService(std::make_shared<FakeAuth>());
  // SetUp left a valid session token in place, so this refusal can only come from the
  // authentication object.
  EXPECT_EQ(q.requireUser().error().text(), "session revoked");
  EXPECT_EQ(q.requireAdmin().error().text(), "admin access required");
  EXPECT_EQ(q.ListCustomers().error().text(), "session revoked");
}

TEST_F(QuotationTest, RefreshOverlappingReadsNeverSeesAHalfWrittenLogo) {
  serveCompany();
  // Set before the readers start, so their first copy already holds one of the two accepted
  // values.
  q.setBuiltinLogo("QlVJTFQtSU4=");
  std::atomic<bool> done{false};
  // Readers only count mismatches; the total is checked once they have all been joined.
  std::atomic<int> odd{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!done) {
        // data() hands back a copy, and the comparison works on that copy while the refresh goes
        // on writing.
        const std::string logo = q.data().LogoBase64;
        if (logo != "QlVJTFQtSU4=" && logo != "Q09NUEFOWQ==") ++odd;
      }
    });
  for (int i = 0; i < 20; ++i) {
    // Even rounds serve a profile without a logo and odd rounds one with it, so the value switches
    // on each of the 20 refreshes.
    service.on("GET", "/v1/company", 200, i % 2 ? kProfile : R"({"legalName":"X","hasLogo":false})");
    ASSERT_TRUE(q.RefreshCompanyIdentity());
  }
  // The readers loop until this is set, so it has to come before the joins or they would wait
  // forever.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd, 0);
}

}  // namespace
}  // namespace kivo::backend
