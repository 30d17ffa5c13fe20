/*
 * Gives the record macros the member list of each struct declared in the header, with options on
 * the members that need special treatment. kStoredOnly marks the logo's path, type and bytes and a
 * unit's SortOrder, which belong to the store and stay out of JSON. kOmitEmpty marks ProposedEmail
 * and the CanonicalUoM of UnitsBody, which are left out when empty. CompanyProfile and
 * CompanyProfileRequest take their common members from one macro, undefined after use, so a member
 * added to it must exist in both structs.
 */
#include "backend/apicontract/admin.h"

namespace kivo::apicontract {

// No member here carries an option, so an empty LastLoginAt is not marked for leaving out, unlike
// ProposedEmail in EmailChangeRow. That row serves deletion requests too, which have no proposed
// address, whereas DeletionRequest has no such member at all.
KIVO_RECORD_FIELDS(ManagedUser, KIVO_F(Email), KIVO_F(DisplayName), KIVO_F(Role), KIVO_F(LastLoginAt),
                        KIVO_F(ID), KIVO_F(IsActive), KIVO_F(MustChangePassword))
KIVO_RECORD_FIELDS(UsersReply, KIVO_F(Users))
KIVO_RECORD_FIELDS(CreateUserRequest, KIVO_F(Email), KIVO_F(DisplayName), KIVO_F(Role))
KIVO_RECORD_FIELDS(RoleRequest, KIVO_F(Role))
KIVO_RECORD_FIELDS(ActiveRequest, KIVO_F(Active))
KIVO_RECORD_FIELDS(EmailBody, KIVO_F(Email))
KIVO_RECORD_FIELDS(EmailChangeResult, KIVO_F(Email), KIVO_F(PreviousEmail))
KIVO_RECORD_FIELDS(TokenReply, KIVO_F(Token))
KIVO_RECORD_FIELDS(EmailChangeRow, KIVO_F(Email), KIVO_F(DisplayName), KIVO_F(ProposedEmail, kOmitEmpty),
                        KIVO_F(Status), KIVO_F(RequestedAt), KIVO_F(ID), KIVO_F(UserID))
KIVO_RECORD_FIELDS(MemberRequestsReply, KIVO_F(Requests))
KIVO_RECORD_FIELDS(DeletionRequest, KIVO_F(Email), KIVO_F(DisplayName), KIVO_F(Status), KIVO_F(RequestedAt),
                   KIVO_F(ID), KIVO_F(UserID))

#define KIVO_COMPANY_PROFILE_FIELDS                                                                                \
  KIVO_F(LegalName), KIVO_F(Address), KIVO_F(Phone), KIVO_F(Email), KIVO_F(TaxID), KIVO_F(Currency),              \
      KIVO_F(CanonicalUoM), KIVO_F(ThemeQDeep), KIVO_F(ThemeQAccent), KIVO_F(ThemeQSoft), KIVO_F(ThemeQInk),      \
      KIVO_F(ThemePDeep), KIVO_F(ThemePAccent), KIVO_F(ThemePSoft), KIVO_F(ThemePInk)
KIVO_RECORD_FIELDS(CompanyProfile, KIVO_COMPANY_PROFILE_FIELDS, KIVO_F(HasLogo), KIVO_F(LogoPath, kStoredOnly),
                   KIVO_F(LogoMime, kStoredOnly), KIVO_F(LogoBytes, kStoredOnly))
KIVO_RECORD_FIELDS(CompanyProfileRequest, KIVO_COMPANY_PROFILE_FIELDS)
#undef KIVO_COMPANY_PROFILE_FIELDS
KIVO_RECORD_FIELDS(CompanyGeneralRequest, KIVO_F(LegalName), KIVO_F(Address), KIVO_F(Phone), KIVO_F(Email),
                        KIVO_F(TaxID), KIVO_F(Currency))
KIVO_RECORD_FIELDS(ThemeRequest, KIVO_F(Deep), KIVO_F(Accent), KIVO_F(Soft), KIVO_F(Ink))
KIVO_RECORD_FIELDS(CompanyLogo, KIVO_F(LogoBase64), KIVO_F(LogoMime), KIVO_F(BuiltIn))
KIVO_RECORD_FIELDS(LogoRequest, KIVO_F(LogoBase64), KIVO_F(LogoMime))
KIVO_RECORD_FIELDS(CompanyUnit, KIVO_F(Value), KIVO_F(Label), KIVO_F(SortOrder, kStoredOnly))
KIVO_RECORD_FIELDS(UnitsBody, KIVO_F(Units), KIVO_F(CanonicalUoM, kOmitEmpty))
KIVO_RECORD_FIELDS(CompanyLabelEntry, KIVO_F(Key), KIVO_F(Value), KIVO_F(Default), KIVO_F(MaxLength), KIVO_F(Terms))
KIVO_RECORD_FIELDS(LabelsBody, KIVO_F(Labels))

KIVO_RECORD_FIELDS(ManagedClient, KIVO_F(Name), KIVO_F(PrimaryAddress), KIVO_F(ID), KIVO_F(QuotationCount),
                        KIVO_F(Code))
KIVO_RECORD_FIELDS(ClientsReply, KIVO_F(Clients))
KIVO_RECORD_FIELDS(CreateClientRequest, KIVO_F(Code), KIVO_F(Name), KIVO_F(Address))
KIVO_RECORD_FIELDS(UpdateClientRequest, KIVO_F(Name), KIVO_F(Address))
KIVO_RECORD_FIELDS(NameReply, KIVO_F(Name))

KIVO_RECORD_FIELDS(RestoreResult, KIVO_F(SafetySnapshot), KIVO_F(Quotations), KIVO_F(Revisions), KIVO_F(Kept))

}  // namespace kivo::apicontract
