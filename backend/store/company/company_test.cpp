/*
 * Covers the company profile calls against a migrated database, including the order in which
 * checks fire and proof that refused input leaves the row alone. Tables of cases pair an input
 * with the exact error text, so rewording a message means editing them. Some tests carry state
 * from one step to the next: colours or a logo stored by an accepted call are what later
 * expectations compare with. Two helpers build JPEGs with an exact size or a false frame size, to
 * probe the logo limits. The last test needs no database, as it calls the currency check directly.
 */
#include "backend/store/company/company.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "backend/render/image/image_fixture.h"
#include "backend/store/db/test_store.h"

namespace kivo::store {
namespace {

class Company : public ::testing::Test {
 protected:
  void SetUp() override { db_ = std::make_unique<testsupport::MigratedStore>("company"); }
  const Store& store() const { return db_->store(); }
  CompanyProfile current() const { return GetCompanyProfile(store(), {}).value(); }
  // Builds a profile with nothing but a name. The other general fields may be blank, so a case
  // that adds one bad field fails for that field alone. Being static, it can be called from
  // lambdas that capture nothing.
  static CompanyProfile general(std::string name) {
    CompanyProfile p;
    p.LegalName = std::move(name);
    return p;
  }
  std::unique_ptr<testsupport::MigratedStore> db_;
};

// The supported currencies in the order in which the error message lists them.
constexpr const char* kCodes = "AED, AUD, CNY, EUR, GBP, HKD, IDR, INR, JPY, KRW, MYR, PHP, SGD, THB, USD, VND";

TEST_F(Company, SeededRowReadsWithDefaults) {
  CompanyProfile p = current();
  EXPECT_EQ(p.LegalName, "PT Talvo Miren Dumara");
  EXPECT_EQ(p.Currency, "IDR");
  EXPECT_EQ(p.CanonicalUoM, "Lot");
  EXPECT_EQ(p.ThemeQDeep, "#1A237E");
  // The stored lower case comes back as it is; colours are not normalized.
  EXPECT_EQ(p.ThemePInk, "#1a1a1a");
  EXPECT_FALSE(p.HasLogo);
  EXPECT_TRUE(p.LogoBytes.data.empty());
}

TEST_F(Company, GeneralFieldChecksComeBeforeTheWrite) {
  struct Case {
    const char* what;
    CompanyProfile in;
    const char* error;  // nullptr: accepted
  };
  // Starts from an accepted name and lets the case change one field.
  auto with = [](auto set) {
    CompanyProfile p = general("PT Contoh");
    set(p);
    return p;
  };
  std::string euros;
  // Each euro sign takes three bytes in UTF-8, so this name would fit a 160-character limit but
  // not a 160-byte one.
  for (int i = 0; i < 60; ++i) euros += "\u20ac";  // 60 characters, 180 bytes
  const Case cases[] = {
      {"name of 160 bytes", general(std::string(160, 'n')), nullptr},
      {"name of 161 bytes", general(std::string(161, 'n')), "company legal name is too long"},
      {"name counted in bytes", general(euros), "company legal name is too long"},
      {"blank name", general(" \t\u00a0 "), "company legal name is required"},
      {"name with a direction override", general("PT \u202Eabc"),
       "company legal name contains an invisible or direction-changing character (U+202E); remove it"},
      {"name of joiners only", general("\u200D\u200C"), "company legal name has no visible characters"},
      {"phone of 40 bytes", with([](auto& p) { p.Phone = std::string(40, '1'); }), nullptr},
      {"phone of 41 bytes", with([](auto& p) { p.Phone = std::string(41, '1'); }), "company phone is too long"},
      {"tax ID of 40 bytes", with([](auto& p) { p.TaxID = std::string(40, '2'); }), nullptr},
      {"tax ID of 41 bytes", with([](auto& p) { p.TaxID = std::string(41, '2'); }), "company tax ID is too long"},
      {"e-mail without @", with([](auto& p) { p.Email = "office.example.com"; }), "invalid company email address"},
      {"e-mail with two @", with([](auto& p) { p.Email = "a@b@c"; }), "invalid company email address"},
      {"e-mail with a space", with([](auto& p) { p.Email = "a b@c"; }), "invalid company email address"},
      {"e-mail ending in @", with([](auto& p) { p.Email = "a@"; }), "invalid company email address"},
      {"e-mail without a dot", with([](auto& p) { p.Email = "a@b"; }), nullptr},
      {"unknown currency", with([](auto& p) { p.Currency = " xyz "; }),
       "company currency \"XYZ\" is not supported (want one of: AED, AUD, CNY, EUR, GBP, HKD, IDR, INR, JPY, KRW, "
       "MYR, PHP, SGD, THB, USD, VND)"},
  };
  for (const Case& c : cases) {
    // Taken again for each case, because the accepted ones do change the row. Including updated_at
    // also exposes a write that stored identical values.
    const std::string before = db_->value("SELECT updated_at::text || legal_name || phone FROM company_profile");
    auto got = UpdateCompanyGeneral(store(), {}, c.in);
    if (c.error == nullptr) {
      EXPECT_TRUE(got) << c.what << ": " << got.error().text();
      continue;
    }
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().text(), c.error) << c.what;
    EXPECT_EQ(db_->value("SELECT updated_at::text || legal_name || phone FROM company_profile"), before) << c.what;
  }
  // The blank name is wrong as well, so this shows that the missing store is reported before the
  // fields are checked.
  EXPECT_EQ(UpdateCompanyGeneral(Store{}, {}, general("")).error().text(), "Postgres store is not initialized");
}

TEST_F(Company, GeneralFieldsAreTrimmedAndTheCurrencyNormalized) {
  CompanyProfile in = general("  PT Contoh Jaya \u3000");
  in.Address = "\n Jl. Merdeka 1 \t";
  in.Phone = " +62 21 555 ";
  // Just the outer spaces go; the capitals in the address must survive.
  in.Email = " Office@Contoh.co.id ";
  in.TaxID = " 01.234 ";
  in.Currency = "  usd ";
  in.ThemeQDeep = "not a colour";  // colours and the canonical unit are not the general update's
  in.CanonicalUoM = "nowhere";
  auto got = UpdateCompanyGeneral(store(), {}, in);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->LegalName, "PT Contoh Jaya");
  EXPECT_EQ(got->Address, "Jl. Merdeka 1");
  EXPECT_EQ(got->Phone, "+62 21 555");
  EXPECT_EQ(got->Email, "Office@Contoh.co.id");
  EXPECT_EQ(got->TaxID, "01.234");
  EXPECT_EQ(got->Currency, "USD");
  EXPECT_EQ(got->ThemeQDeep, "#1A237E");
  EXPECT_EQ(got->CanonicalUoM, "Lot");
  // The reply comes from RETURNING, so it must equal a fresh read of the row in every field.
  EXPECT_EQ(current(), *got);

  // A blank currency does not mean "keep": the row holds USD from the update above and falls back
  // to IDR.
  in.Currency = " ";
  EXPECT_EQ(UpdateCompanyGeneral(store(), {}, in)->Currency, "IDR");
}

TEST_F(Company, ThemeColours) {
  struct Case {
    const char* deep;
    const char* error;
  };
  // The refused values cover a short form, a missing "#", a non-hex digit and a leading space, as
  // colours are not trimmed. "#aBcDeF" must stay last, because the portal check further down
  // expects it to be the stored quotation colour.
  const Case cases[] = {
      {"#abc", "company theme quotation deep must be a #RRGGBB color"},
      {"1A237E", "company theme quotation deep must be a #RRGGBB color"},
      {"#1A237G", "company theme quotation deep must be a #RRGGBB color"},
      {" #1A237E", "company theme quotation deep must be a #RRGGBB color"},
      {"", nullptr},
      {"#aBcDeF", nullptr},
  };
  for (const Case& c : cases) {
    auto got = UpdateQuotationTheme(store(), {}, c.deep, "#284AF3", "#D6E4FF", "#1a1a1a");
    if (c.error) {
      ASSERT_FALSE(got) << c.deep;
      EXPECT_EQ(got.error().text(), c.error);
      // Bad colours are refused before the pool is even asked for.
      EXPECT_EQ(UpdateQuotationTheme(Store{}, {}, c.deep, "", "", "").error().text(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(current().ThemeQDeep, c.deep);  // stored unchanged, case kept
    }
  }

  auto portal = UpdatePortalTheme(store(), {}, "#000000", "#111111", "#222222", "#333333");
  ASSERT_TRUE(portal) << portal.error().text();
  EXPECT_EQ(portal->ThemePDeep, "#000000");
  EXPECT_EQ(portal->ThemePInk, "#333333");
  EXPECT_EQ(portal->ThemeQDeep, "#aBcDeF");  // the quotation colours are left alone
  // The three blank colours pass, so the error has to name the ink, which is one digit short.
  EXPECT_EQ(UpdatePortalTheme(store(), {}, "", "", "", "#12345").error().text(),
            "company theme portal ink must be a #RRGGBB color");
}

TEST_F(Company, FullUpdate) {
  // Starting from the stored row keeps the untouched fields valid, so the changes below are all
  // that is tested.
  CompanyProfile in = current();
  in.LegalName = " PT Baru ";
  in.Currency = "eur";
  in.ThemeQSoft = "#ffffff";
  in.ThemePAccent = "#00FF00";
  in.CanonicalUoM = "  ";  // blank keeps the stored unit
  in.LogoBytes.data = "ignored";
  in.LogoMime = "image/png";
  auto got = UpdateCompanyProfile(store(), {}, in);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->LegalName, "PT Baru");
  EXPECT_EQ(got->Currency, "EUR");
  EXPECT_EQ(got->ThemeQSoft, "#ffffff");
  EXPECT_EQ(got->ThemePAccent, "#00FF00");
  EXPECT_EQ(got->CanonicalUoM, "Lot");
  // The row has no logo at this point, so the bytes and type put into the argument must not turn
  // up in the reply.
  EXPECT_FALSE(got->HasLogo);
  EXPECT_EQ(got->LogoMime, "");

  // Trimmed to "Pc", which is on the company's unit list and so replaces "Lot".
  in.CanonicalUoM = " Pc ";
  EXPECT_EQ(UpdateCompanyProfile(store(), {}, in)->CanonicalUoM, "Pc");

  struct Case {
    const char* what;
    void (*set)(CompanyProfile&);
    const char* error;
  };
  // The two rows with two faults each fix the order of checks: general fields come before the
  // unit, and the unit before the colours.
  const Case cases[] = {
      {"unit differing in case", [](CompanyProfile& p) { p.CanonicalUoM = "pc"; },
       "company canonical unit \"pc\" is not on the company's unit list"},
      {"general before unit", [](CompanyProfile& p) { p.LegalName = ""; p.CanonicalUoM = "nope"; },
       "company legal name is required"},
      {"unit before colours", [](CompanyProfile& p) { p.CanonicalUoM = "nope"; p.ThemeQInk = "red"; },
       "company canonical unit \"nope\" is not on the company's unit list"},
      {"portal ink named", [](CompanyProfile& p) { p.ThemePInk = "#1234567"; },
       "company theme portal ink must be a #RRGGBB color"},
  };
  for (const Case& c : cases) {
    // Read anew for each case, so a fault set by one does not leak into the next.
    CompanyProfile bad = current();
    c.set(bad);
    EXPECT_EQ(UpdateCompanyProfile(store(), {}, bad).error().text(), c.error) << c.what;
  }
  EXPECT_EQ(current().CanonicalUoM, "Pc");
}

// A JPEG of exactly `size` bytes: comment segments after the start-of-image marker fill it out.
std::string jpegOfSize(std::size_t size) {
  // The requested size must equal this small picture's size or exceed it by at least 4 bytes, the
  // smallest comment segment.
  std::string jpeg = image::testing::solidJPEG(32, 32, {200, 30, 30}, image::testing::JPEGKind::RGB);
  std::string filler;
  for (std::size_t room = size - jpeg.size(); room > 0;) {
    // The length field has two bytes and counts itself, so a segment holds at most 65533 bytes of
    // body and takes 65537 in the file.
    std::size_t take = std::min<std::size_t>(room, 4 + 65533);  // marker, length and body
    // With 65539 bytes to fill, a full segment would leave 2, too few for another. Taking 65533
    // instead leaves 6, which fits.
    if (room - take > 0 && room - take < 4) take -= 4;           // the rest must fit a segment too
    // The length leaves out the two marker bytes: a full segment of 65537 bytes records 65535. It
    // is written high byte first, as JPEG requires.
    const std::size_t length = take - 2;
    filler += "\xFF\xFE";
    filler += static_cast<char>(length >> 8);
    filler += static_cast<char>(length & 0xFF);
    filler += std::string(take - 4, 'c');
    room -= take;
  }
  // The first two bytes are the start-of-image marker, which must stay in front of the filler.
  return jpeg.substr(0, 2) + filler + jpeg.substr(2);
}

// The JPEG with its frame header claiming another size (nothing else changed).
std::string withFrameSize(std::string jpeg, unsigned width, unsigned height) {
  // Looks for the baseline frame header, which the input must contain. After the two marker bytes
  // come two of length and one of sample precision, so height sits at offsets 5 and 6 and width at
  // 7 and 8. A width of 4097 is written as 0x10, 0x01.
  const std::size_t sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = char(height >> 8), jpeg[sof + 6] = char(height & 0xFF);
  jpeg[sof + 7] = char(width >> 8), jpeg[sof + 8] = char(width & 0xFF);
  return jpeg;
}

TEST_F(Company, Logo) {
  // 512 * 1024 bytes, the largest logo allowed; the refused cases use one byte more.
  const std::string jpeg = jpegOfSize(524288);
  ASSERT_EQ(jpeg.size(), 524288u);
  auto set = SetCompanyLogo(store(), {}, jpeg, "image/jpeg");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_TRUE(set->HasLogo);
  EXPECT_EQ(set->LogoMime, "image/jpeg");
  EXPECT_EQ(set->LegalName, "PT Talvo Miren Dumara");
  EXPECT_EQ(set->CanonicalUoM, "Lot");
  EXPECT_EQ(set->Currency, "");  // the logo write returns fewer columns
  EXPECT_EQ(set->ThemeQDeep, "");
  EXPECT_EQ(current().LogoBytes.data, jpeg);  // binary bytes, NULs included, round-trip

  // Replaces the JPEG and becomes the stored logo that the refusals below must leave untouched.
  const std::string png = image::testing::solidPNG(16, 16, {20, 40, 200});
  ASSERT_TRUE(SetCompanyLogo(store(), {}, png, "image/png"));
  EXPECT_EQ(current().LogoBytes.data, png);

  // Refused before anything is written: what is not PNG or JPEG, and what the quotation PDF
  // cannot draw, since every export prints the logo.
  struct Case {
    std::string bytes;
    const char* mime;
    const char* error;
  };
  // Several rows also fix the order of checks. An oversized "text/plain" upload is refused for its
  // type, so type comes before size. "image/PNG" shows that the type is matched with case. The
  // JPEG cut to 40 bytes stops inside the first filler segment, which claims 65535 bytes.
  const Case refused[] = {
      {std::string(524289, 'x'), "image/png", "logo is over 512KB"},
      {png, "image/PNG", "logo must be PNG or JPEG"},
      {"GIF89a\x01\x00\x01\x00", "image/gif", "logo must be PNG or JPEG"},
      {"RIFF\x00\x00\x00\x00WEBPVP8 ", "image/webp", "logo must be PNG or JPEG"},
      {"<svg/>", "image/svg+xml", "logo must be PNG or JPEG"},
      {std::string(524289, 'x'), "text/plain", "logo must be PNG or JPEG"},
      {"GIF89a\x01\x00\x01\x00", "image/png", "logo cannot be printed on quotations: image is neither PNG nor JPEG"},
      {png.substr(0, png.size() - 20), "image/png", "logo cannot be printed on quotations: png: "},
      {jpeg.substr(0, 40), "image/jpeg", "logo cannot be printed on quotations: jpeg: data ends inside a segment"},
      {jpeg, "image/png", "logo content is not a PNG image"},
      {png, "image/jpeg", "logo content is not a JPEG image"},
      // Sides are judged from the header, before any decode: a reader would allocate ~12.8 GB.
      {withFrameSize(image::testing::solidJPEG(8, 8, {1, 2, 3}, image::testing::JPEGKind::RGB), 65535, 65535),
       "image/jpeg", "logo is larger than 4096px per side"},
      {withFrameSize(image::testing::solidJPEG(8, 8, {1, 2, 3}, image::testing::JPEGKind::RGB), 4097, 8),
       "image/jpeg", "logo is larger than 4096px per side"},
      {image::testing::solidPNG(4097, 1, {1, 2, 3}), "image/png", "logo is larger than 4096px per side"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.error);
    auto r = SetCompanyLogo(store(), {}, c.bytes, c.mime);
    ASSERT_FALSE(r);
    // An expected text ending in ": " is compared as a prefix, so the PNG case does not depend on
    // the decoder's own wording.
    if (std::string_view(c.error).ends_with(": ")) EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    else EXPECT_EQ(r.error().text(), c.error);
  }
  // After all the refusals the earlier PNG is still stored byte for byte.
  EXPECT_EQ(current().LogoBytes.data, png);

  // The type would be refused for a real logo; with empty bytes it is ignored and not stored.
  auto cleared = SetCompanyLogo(store(), {}, "", "text/plain");
  ASSERT_TRUE(cleared) << cleared.error().text();
  EXPECT_FALSE(cleared->HasLogo);
  EXPECT_EQ(cleared->LogoMime, "");
  // Clearing stores NULL rather than an empty byte string, and the media type becomes an empty
  // string.
  EXPECT_EQ(db_->value("SELECT (logo_bytes IS NULL)::text || '|' || logo_mime FROM company_profile"), "true|");
}

TEST_F(Company, MissingRowFailsEveryOperation) {
  db_->exec("DELETE FROM company_profile");
  auto got = GetCompanyProfile(store(), {});
  ASSERT_FALSE(got);
  // The prefix added on the way up must not hide the cause: callers can still recognize ErrNoRows.
  EXPECT_TRUE(is(got.error(), ErrNoRows));
  EXPECT_EQ(got.error().text(), "get company profile: no rows in result set");
  EXPECT_EQ(UpdateCompanyGeneral(store(), {}, general("PT A")).error().text(),
            "update company profile: no rows in result set");
  // Blank colours pass the colour check and, in the next call, empty bytes skip the logo checks,
  // so both errors come from the UPDATE finding no row.
  EXPECT_EQ(UpdatePortalTheme(store(), {}, "", "", "", "").error().text(),
            "update company portal theme: no rows in result set");
  EXPECT_EQ(SetCompanyLogo(store(), {}, "", "").error().text(), "set company logo: no rows in result set");
}

// A plain TEST, since checkCurrency looks at the catalogue and not at the store.
TEST(CompanyChecks, CurrencyOutsideTheCatalogue) {
  CompanyProfile p;
  p.Currency = "BTC";
  EXPECT_EQ(checkCurrency(p).error().text(),
            std::string("company currency \"BTC\" is not supported (want one of: ") + kCodes + ")");
  // Accepted here because an empty currency is given its default by normalizeCompanyGeneral, not
  // by this check.
  p.Currency = "";
  EXPECT_TRUE(checkCurrency(p));
}

}  // namespace
}  // namespace kivo::store
