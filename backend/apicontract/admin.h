// Records of the administrators' pages: the team and its requests, the company profile, units,
// wording and logo, the client directory and the database restore. Those named as the page knows
// them (ManagedUser, CompanyProfile, ManagedClient, ...) are the page's records as well: the service
// writes them with camelCase keys, the host hands them on to the page under the members' names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"

namespace kivo::apicontract {

// ---- the team ----

// A team member. Role is "staff" or "admin"; LastLoginAt is empty for a member who never signed in.
struct ManagedUser {
  std::string Email, DisplayName, Role, LastLoginAt;
  std::int64_t ID = 0;
  bool IsActive = false;
  bool MustChangePassword = false;
  bool operator==(const ManagedUser&) const = default;
  KIVO_RECORD(ManagedUser);
};

// Reply of GET /v1/admin/users.
struct UsersReply {
  std::vector<ManagedUser> Users;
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

// A member's request awaiting an administrator, as the service lists it: an e-mail change, or an
// account deletion (no proposed address, left out). The page shows the e-mail changes as they are,
// under its own name for them; its deletion requests have a record without the address.
struct EmailChangeRow {
  std::string Email, DisplayName, ProposedEmail, Status;
  Time RequestedAt;
  std::int64_t ID = 0;
  std::int64_t UserID = 0;
  bool operator==(const EmailChangeRow&) const = default;
  KIVO_RECORD(EmailChangeRow);
};
using MemberRequestRow = EmailChangeRow;

// An account-deletion request as the store reads it and the page shows it; its time is RFC 3339 text,
// empty where the request was only just made (the service's answer to it carries the status and id).
struct DeletionRequest {
  std::string Email;        // the requester's, where filled
  std::string DisplayName;  // where filled
  std::string Status;       // "pending", "approved" or "rejected"
  std::string RequestedAt;
  std::int64_t ID = 0;
  std::int64_t UserID = 0;
  bool operator==(const DeletionRequest&) const = default;
  KIVO_RECORD(DeletionRequest);
};

struct MemberRequestsReply {
  std::vector<MemberRequestRow> Requests;
  KIVO_RECORD(MemberRequestsReply);
};

// ---- the company ----

// The company profile as the store reads it, the service sends it and the page shows it (whether a
// logo exists is the service's to say: a body's HasLogo is ignored). The logo itself travels apart
// (CompanyLogo): the store's logo members never reach JSON.
struct CompanyProfile {
  std::string LegalName, Address, Phone, Email, TaxID, Currency, CanonicalUoM;
  std::string ThemeQDeep, ThemeQAccent, ThemeQSoft, ThemeQInk;
  std::string ThemePDeep, ThemePAccent, ThemePSoft, ThemePInk;
  bool HasLogo = false;
  std::string LogoPath;  // stored only
  std::string LogoMime;  // stored only
  Bytes LogoBytes;       // stored only; empty when no logo is stored
  bool operator==(const CompanyProfile&) const = default;
  KIVO_RECORD(CompanyProfile);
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
struct CompanyLogo {
  std::string LogoBase64, LogoMime;
  bool BuiltIn = false;
  bool operator==(const CompanyLogo&) const = default;
  KIVO_RECORD(CompanyLogo);
};

// Body of PUT /v1/admin/company/logo.
struct LogoRequest {
  std::string LogoBase64, LogoMime;
  KIVO_RECORD(LogoRequest);
};

// One unit of measure as the store reads it, the service sends it and the page shows it.
struct CompanyUnit {
  std::string Value;  // as entered on lines; the stable key quotations store
  std::string Label;  // as printed
  std::int32_t SortOrder = 0;  // stored only: the position in the list, from 1
  bool operator==(const CompanyUnit&) const = default;
  KIVO_RECORD(CompanyUnit);
};

struct UnitsBody {
  std::vector<CompanyUnit> Units;
  std::string CanonicalUoM;  // left out when empty
  KIVO_RECORD(UnitsBody);
};

// One wording of the documents; Value is the company's own, "" where Default prints.
// A template sample reads only Key and Value.
struct CompanyLabelEntry {
  std::string Key, Value, Default;
  std::int32_t MaxLength = 0;
  bool Terms = false;
  bool operator==(const CompanyLabelEntry&) const = default;
  KIVO_RECORD(CompanyLabelEntry);
};

struct LabelsBody {
  std::vector<CompanyLabelEntry> Labels;
  KIVO_RECORD(LabelsBody);
};

// ---- the client directory ----

// A client as the store reads it, the service sends it and the page shows it.
struct ManagedClient {
  std::string Name;
  std::string PrimaryAddress;  // empty when the client has none
  std::int64_t ID = 0;
  std::int64_t QuotationCount = 0;
  std::int16_t Code = 0;  // 1..99
  bool operator==(const ManagedClient&) const = default;
  KIVO_RECORD(ManagedClient);
};

struct ClientsReply {
  std::vector<ManagedClient> Clients;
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

// Reply of POST /v1/admin/backup/restore: the service's name for the snapshot it took first, what
// the restored database holds, and in words what the restore kept from before it (the numbering)
// and what it rolled back.
struct RestoreResult {
  std::string SafetySnapshot;
  std::int64_t Quotations = 0;
  std::int64_t Revisions = 0;
  std::string Kept;
  KIVO_RECORD(RestoreResult);
};

}  // namespace kivo::apicontract
