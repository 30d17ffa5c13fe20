// The company's own identity: the single profile row (legal details printed on documents, the
// company currency, the canonical unit, the quotation and portal colours and the uploaded logo).
// Every write is one statement on the pool; the row is never inserted or deleted here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/apicontract/admin.h"
#include "backend/store/db/store.h"
#include "base/record.h"

namespace kivo::store {

// The row the service sends as it is, its logo members left out.
using CompanyProfile = apicontract::CompanyProfile;

Result<CompanyProfile> GetCompanyProfile(const Store& store, const Context& ctx);
// The four portal colours alone (ThemeP*; the other fields stay empty): the public verification page
// reads them on every visit and has no use for the logo. Same failures as GetCompanyProfile.
Result<CompanyProfile> GetCompanyPortalTheme(const Store& store, const Context& ctx);
// Legal details, currency, canonical unit (blank keeps the stored one) and all eight colours;
// the logo fields of the argument are ignored.
Result<CompanyProfile> UpdateCompanyProfile(const Store& store, const Context& ctx, const CompanyProfile& profile);
// Only legal name, address, phone, e-mail, tax ID and currency are read.
Result<CompanyProfile> UpdateCompanyGeneral(const Store& store, const Context& ctx, const CompanyProfile& profile);
Result<CompanyProfile> UpdateQuotationTheme(const Store& store, const Context& ctx, std::string_view deep,
                                            std::string_view accent, std::string_view soft, std::string_view ink);
Result<CompanyProfile> UpdatePortalTheme(const Store& store, const Context& ctx, std::string_view deep,
                                         std::string_view accent, std::string_view soft, std::string_view ink);
// Empty bytes clear the logo whatever the media type. The result carries the legal details, the
// logo fields and the canonical unit; its currency and colours are empty.
Result<CompanyProfile> SetCompanyLogo(const Store& store, const Context& ctx, std::string_view bytes,
                                      std::string_view mime);

// The general fields trimmed and checked, the currency normalized ("IDR" when empty).
Result<CompanyProfile> normalizeCompanyGeneral(const CompanyProfile& profile);
// An empty currency passes; any other must be in the currency catalogue.
Result<void> checkCurrency(const CompanyProfile& profile);
// The eight colours, quotation first, each empty or "#RRGGBB".
Result<void> checkTheme(const CompanyProfile& profile);
Result<void> checkThemeColors(const std::vector<std::pair<std::string_view, std::string_view>>& colors);

}  // namespace kivo::store
