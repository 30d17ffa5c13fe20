// Wire records of the administrators' pages: the team and its requests, the company profile, units,
// wording and logo, the client directory and the database restore.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace kivo::apicontract {

// ---- the team ----

struct ManagedUserRow {
  std::string Email, DisplayName, Role, LastLoginAt;
  std::int64_t ID = 0;
  bool IsActive = false;
  bool MustChangePassword = false;
  KIVO_RECORD(ManagedUserRow);
};

// Reply of GET /v1/admin/users.
struct UsersReply {
  std::vector<ManagedUserRow> Users;
  KIVO_RECORD(UsersReply);
};

// Body of POST /v1/admin/users.
struct CreateUserRequest {
  std::string Email, DisplayName, Role;
  KIVO_RECORD(CreateUserRequest);
};

// Body of PATCH /v1/admin/users/{id}/role.
struct RoleRequest {
  std::string Role;
  KIVO_RECORD(RoleRequest);
};

// Body of PATCH /v1/admin/users/{id}/active. Unset is not "deactivate": the service refuses it.
struct ActiveRequest {
  std::optional<bool> Active;
  KIVO_RECORD(ActiveRequest);
};

// A body or reply of one "email" (PATCH .../email's body, DELETE /v1/admin/users/{id}'s reply).
struct EmailBody {
  std::string Email;
  KIVO_RECORD(EmailBody);
};

// Reply of PATCH /v1/admin/users/{id}/email.
struct EmailChangeResult {
  std::string Email, PreviousEmail;
  KIVO_RECORD(EmailChangeResult);
};

// Reply of POST /v1/admin/users/{id}/reset: the invite code.
struct TokenReply {
  std::string Token;
  KIVO_RECORD(TokenReply);
};

// A member's e-mail change or account deletion request (a deletion request has no proposed address).
struct MemberRequestRow {
  std::string Email, DisplayName, ProposedEmail, Status, RequestedAt;
  std::int64_t ID = 0;
  std::int64_t UserID = 0;
  KIVO_RECORD(MemberRequestRow);
};

struct MemberRequestsReply {
  std::vector<MemberRequestRow> Requests;
  KIVO_RECORD(MemberRequestsReply);
};

// ---- the company ----

// The company profile and the body of PUT /v1/admin/company (whether a logo exists is the service's
// to say: a body's HasLogo is ignored).
struct CompanyProfileRow {
  std::string LegalName, Address, Phone, Email, TaxID, Currency, CanonicalUoM;
  std::string ThemeQDeep, ThemeQAccent, ThemeQSoft, ThemeQInk;
  std::string ThemePDeep, ThemePAccent, ThemePSoft, ThemePInk;
  bool HasLogo = false;
  KIVO_RECORD(CompanyProfileRow);
};

// What the host sends as the whole profile: the row without HasLogo.
struct CompanyProfileRequest {
  std::string LegalName, Address, Phone, Email, TaxID, Currency, CanonicalUoM;
  std::string ThemeQDeep, ThemeQAccent, ThemeQSoft, ThemeQInk;
  std::string ThemePDeep, ThemePAccent, ThemePSoft, ThemePInk;
  KIVO_RECORD(CompanyProfileRequest);
};

// Body of PUT /v1/admin/company/general.
struct CompanyGeneralRequest {
  std::string LegalName, Address, Phone, Email, TaxID, Currency;
  KIVO_RECORD(CompanyGeneralRequest);
};

// Body of PUT /v1/admin/company/theme/{quotation,portal}.
struct ThemeRequest {
  std::string Deep, Accent, Soft, Ink;
  KIVO_RECORD(ThemeRequest);
};

// Reply of GET /v1/company/logo; BuiltIn when the company has none and the shipped one is sent.
struct LogoRow {
  std::string LogoBase64, LogoMime;
  bool BuiltIn = false;
  KIVO_RECORD(LogoRow);
};

// Body of PUT /v1/admin/company/logo.
struct LogoRequest {
  std::string LogoBase64, LogoMime;
  KIVO_RECORD(LogoRequest);
};

struct UnitRow {
  std::string Value, Label;
  KIVO_RECORD(UnitRow);
};

struct UnitsBody {
  std::vector<UnitRow> Units;
  std::string CanonicalUoM;  // left out when empty
  KIVO_RECORD(UnitsBody);
};

// One wording of the documents; Value is the company's own, "" where Default prints.
struct LabelEntry {
  std::string Key, Value, Default;
  std::int32_t MaxLength = 0;
  bool Terms = false;
  KIVO_RECORD(LabelEntry);
};

struct LabelsBody {
  std::vector<LabelEntry> Labels;
  KIVO_RECORD(LabelsBody);
};

// ---- the client directory ----

struct ClientRow {
  std::string Name;
  std::string PrimaryAddress;
  std::int64_t ID = 0;
  std::int64_t QuotationCount = 0;
  std::int16_t Code = 0;
  KIVO_RECORD(ClientRow);
};

struct ClientsReply {
  std::vector<ClientRow> Clients;
  KIVO_RECORD(ClientsReply);
};

// Body of POST /v1/admin/clients.
struct CreateClientRequest {
  std::int64_t Code = 0;
  std::string Name, Address;
  KIVO_RECORD(CreateClientRequest);
};

// Body of PATCH /v1/admin/clients/{id}.
struct UpdateClientRequest {
  std::string Name, Address;
  KIVO_RECORD(UpdateClientRequest);
};

// Reply of DELETE /v1/admin/clients/{id}: the removed client's name.
struct NameReply {
  std::string Name;
  KIVO_RECORD(NameReply);
};

// ---- backups ----

// Reply of POST /v1/admin/backup/restore: the name of the snapshot taken before the restore, and what
// the restored database holds.
struct RestoreReply {
  std::string SafetySnapshot;
  std::int64_t Quotations = 0;
  std::int64_t Revisions = 0;
  KIVO_RECORD(RestoreReply);
};

}  // namespace kivo::apicontract
