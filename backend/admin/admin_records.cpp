#include "backend/admin/admin_records.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(CompanyProfile, KIVO_F(LegalName), KIVO_F(Address), KIVO_F(Phone), KIVO_F(Email), KIVO_F(TaxID),
                   KIVO_F(Currency), KIVO_F(CanonicalUoM), KIVO_F(ThemeQDeep), KIVO_F(ThemeQAccent),
                   KIVO_F(ThemeQSoft), KIVO_F(ThemeQInk), KIVO_F(ThemePDeep), KIVO_F(ThemePAccent),
                   KIVO_F(ThemePSoft), KIVO_F(ThemePInk), KIVO_F(HasLogo))

KIVO_RECORD_FIELDS(DeletionRequest, KIVO_F(Email), KIVO_F(DisplayName), KIVO_F(Status), KIVO_F(RequestedAt),
                   KIVO_F(ID), KIVO_F(UserID))

}  // namespace kivo::backend
