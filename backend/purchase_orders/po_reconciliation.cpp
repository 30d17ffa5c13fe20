/*
 * Loads, lists and saves reconciliation sessions, converting between the service's stored records
 * and the page's. The three operations check the user first, then the id, then take the client, so
 * a bad id costs no request. Replies pass through the map functions, which rewrite times with
 * pageTime and values with rawToAny. A save goes the other way through
 * mapPOReconciliationStoreSession and anyToRaw, and its reply is mapped for the page just as a
 * load's is.
 */
#include "backend/purchase_orders/po_reconciliation.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "backend/apicontract/purchase_orders.h"
#include "backend/apicontract/reconciliation.h"
#include "backend/session/service_client.h"
#include "base/text.h"
#include "base/time.h"
#include "bind/dispatch.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(POReconciliationHistoryEvent, KIVO_F(Kind), KIVO_F(SourceLineRef), KIVO_F(POValue),
                   KIVO_F(SourceValue), KIVO_F(Status), KIVO_F(Resolution), KIVO_F(ActorID), KIVO_F(At))
KIVO_RECORD_FIELDS(POReconciliationItem, KIVO_F(Key), KIVO_F(Field), KIVO_F(Kind), KIVO_F(LineKey),
                   KIVO_F(SourceLineRef), KIVO_F(Label), KIVO_F(POValue), KIVO_F(SourceValue), KIVO_F(Status),
                   KIVO_F(Resolution), KIVO_F(ActorID), KIVO_F(UpdatedAt), KIVO_F(History), KIVO_F(HistoryCount),
                   KIVO_F(EverAcknowledged))
KIVO_RECORD_FIELDS(POReconciliationSession, KIVO_F(ID), KIVO_F(PurchaseOrderID), KIVO_F(SourceQuotationID),
                   KIVO_F(SourceRevision), KIVO_F(POVersion), KIVO_F(Active), KIVO_F(ReadOnly), KIVO_F(CreatedBy),
                   KIVO_F(CreatedAt), KIVO_F(UpdatedAt), KIVO_F(LineIdentities), KIVO_F(Items))
KIVO_RECORD_FIELDS(POReconciliationSessionRecord, KIVO_F(Generation), KIVO_F(SourceAvailable),
                   KIVO_F(RepairCorrectionID), KIVO_F(Session))
KIVO_RECORD_FIELDS(POReconciliationSessions, KIVO_F(PurchaseOrderID), KIVO_F(POVersion), KIVO_F(Sessions))

namespace {

using StoredSession = apicontract::POReconciliationSessionRow;
using StoredSessions = apicontract::POReconciliationSessionsResponse;

// Used in both directions: shown to the page for an absent time, and sent in a save where the
// service fills in the time.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// A stored time for the page: to the second, in the offset it was written in (Z for UTC). An absent
// time is the zero time, as the service's own records hold it.
Result<std::string> pageTime(const std::string& stored) {
  if (stored.empty()) return std::string(kZeroTime);
  // The parse comes first because the offset is then picked out of the text by fixed positions,
  // without further checks.
  auto parsed = TRY_WRAP("read server response", timefmt::parse_rfc3339(stored));
  int offsetMinutes = 0;
  // The offset is read from the last six characters: "+07:00" gives 420 minutes and "-03:30" gives
  // -210. Text ending in Z keeps 0.
  if (char last = stored.back(); last != 'Z' && last != 'z' && stored.size() >= 6) {
    std::string_view tail = std::string_view(stored).substr(stored.size() - 6);
    int hours = (tail[1] - '0') * 10 + (tail[2] - '0');
    int minutes = (tail[4] - '0') * 10 + (tail[5] - '0');
    offsetMinutes = (tail[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
  }
  using namespace std::chrono;
  // Shifting the instant by the offset gives back the wall clock as written: 10:30:15.7+07:00 is
  // 03:30:15.7 UTC, and becomes 10:30:15 here. floor goes to the earlier second before 1970 as
  // well, where truncation would go to the later one.
  auto local = floor<seconds>(parsed.point) + minutes(offsetMinutes);
  // Flooring to days keeps the rest between 0 and 24 hours even for dates before 1970.
  auto day = floor<days>(local);
  year_month_day date{day};
  hh_mm_ss clock{local - day};
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lld", static_cast<int>(date.year()),
                        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                        static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                        static_cast<long long>(clock.seconds().count()));
  std::string out(buf, static_cast<std::size_t>(n));
  // A written offset of +00:00 also ends as Z.
  if (offsetMinutes == 0) return out + "Z";
  // The sign is printed on its own, so the division works on the positive amount: -210 becomes 3
  // and 30, written "-03:30".
  int abs = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', abs / 60, abs % 60);
  return out + buf;
}

// The fields are filled by position, in the order the struct declares them. Several neighbours are
// plain integers, so a field moved or inserted in the struct could shift the values without a
// compile error. One unreadable time, even in a history event, fails the whole session.
Result<POReconciliationSession> mapPOReconciliationSession(const StoredSession& s) {
  POReconciliationSession out{s.ID,        s.PurchaseOrderID, s.SourceQuotationID, s.SourceRevision,
                              s.POVersion, s.Active,          s.ReadOnly,          s.CreatedBy};
  out.CreatedAt = TRY(pageTime(s.CreatedAt));
  out.UpdatedAt = TRY(pageTime(s.UpdatedAt));
  out.LineIdentities = s.LineIdentities;
  out.Items.reserve(s.Items.size());
  for (const auto& i : s.Items) {
    POReconciliationItem item{i.Key,    i.Field,      i.Kind,     i.LineKey, i.SourceLineRef,
                              i.Label,  rawToAny(i.POValue), rawToAny(i.SourceValue), i.Status,
                              i.Resolution, i.ActorID};
    item.UpdatedAt = TRY(pageTime(i.UpdatedAt));
    item.HistoryCount = i.HistoryCount;
    item.EverAcknowledged = i.EverAcknowledged;
    // A missing history becomes an empty list for the page, while HistoryCount is copied
    // separately and keeps what the service sent.
    if (i.History) {
      for (const auto& e : *i.History) {
        std::string at = TRY(pageTime(e.At));
        item.History.push_back({e.Kind, e.SourceLineRef, rawToAny(e.POValue), rawToAny(e.SourceValue), e.Status,
                                e.Resolution, e.ActorID, std::move(at)});
      }
    }
    out.Items.push_back(std::move(item));
  }
  return out;
}

// The first session that cannot be mapped fails the whole list, so the page gets no partial one.
Result<POReconciliationSessions> mapPOReconciliationSessions(const StoredSessions& s) {
  POReconciliationSessions out{s.PurchaseOrderID, s.POVersion, {}};
  out.Sessions.reserve(s.Sessions.size());
  for (const auto& r : s.Sessions) {
    POReconciliationSession session = TRY(mapPOReconciliationSession(r.Session));
    out.Sessions.push_back({r.Generation, r.SourceAvailable, r.RepairCorrectionID, std::move(session)});
  }
  return out;
}

// The page's session for saving: the service sets every time, actor and history itself.
StoredSession mapPOReconciliationStoreSession(const POReconciliationSession& p) {
  StoredSession out{p.ID, p.PurchaseOrderID, p.SourceQuotationID, p.SourceRevision, p.POVersion,
                    p.Active, p.ReadOnly, p.CreatedBy, std::string(kZeroTime), std::string(kZeroTime)};
  out.LineIdentities = p.LineIdentities;
  out.Items.reserve(p.Items.size());
  // Actor 0, the zero time and no history stand in for what the service sets. The history count
  // and the acknowledged flag are not copied from the page's item either.
  for (const auto& i : p.Items)
    out.Items.push_back({i.Key, i.Field, i.Kind, i.LineKey, i.SourceLineRef, i.Label, anyToRaw(i.POValue),
                         anyToRaw(i.SourceValue), i.Status, i.Resolution, 0, std::string(kZeroTime), std::nullopt});
  return out;
}

std::string reconciliationPath(std::int64_t id, std::string_view suffix) {
  return "/v1/purchase-orders/" + std::to_string(id) + std::string(suffix);
}

}  // namespace

// " +7 " gives 7. An empty text, a lone sign, "-5", "0", "12a" and a number too large for 64 bits
// all give the same not-found error.
Result<std::int64_t> parsePOReconciliationID(std::string_view text) {
  std::string_view t = text::trim_unicode_space(text);
  std::string_view digits = t;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Also guarantees that t is not empty when its first character is read next.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return fail(apicontract::ErrPurchaseOrderNotFound);
  // from_chars accepts a leading minus but not a plus.
  if (t.front() == '+') t.remove_prefix(1);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), id);
  // The end check refuses trailing characters, which from_chars alone would ignore, and ec reports
  // overflow.
  if (ec != std::errc{} || end != t.data() + t.size() || id <= 0) return fail(apicontract::ErrPurchaseOrderNotFound);
  return id;
}

// An empty result stands for null, and anyToRaw turns it back into "null" on a save. Stored text
// abc, which is not JSON, reaches the page as the string "abc" and is then saved as that JSON
// string.
RawJSON rawToAny(const RawJSON& raw) {
  std::string_view t = text::trim_unicode_space(raw.text);
  if (t.empty() || t == "null") return {};
  if (auto parsed = parse_json(t)) return RawJSON{dump_json(*parsed)};
  // A value that is not JSON still reaches the page, as its text.
  return RawJSON{dump_json(Json(std::string(t)))};
}

RawJSON anyToRaw(const RawJSON& value) {
  if (value.text.empty()) return RawJSON{"null"};
  // The false argument makes bad input come back as a discarded value instead of an exception.
  // Objects are kept in a sorted map, so {"b":1,"a":2} is stored as {"a":2,"b":1} whatever order
  // the page used.
  auto parsed = nlohmann::json::parse(value.text, nullptr, false);  // keys sorted on output
  if (parsed.is_discarded()) return RawJSON{"null"};
  return RawJSON{parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<POReconciliationSession> Reconciliation::LoadPOReconciliation(std::string purchaseOrderID) {
  // Checked ahead of the id, so a signed-out caller gets the sign-in error even when the id is bad
  // too.
  TRY(gate_.requireUser());
  std::int64_t id = TRY(parsePOReconciliationID(purchaseOrderID));
  auto client = TRY(api());
  StoredSession reply;
  // Replies and the save body use the same member key style; reading and writing have to agree on
  // it.
  TRY(client->Get(reconciliationPath(id, "/reconciliation"), apiclient::into(reply, KeyStyle::member)));
  return mapPOReconciliationSession(reply);
}

Result<POReconciliationSessions> Reconciliation::ListPOReconciliationSessions(std::string purchaseOrderID) {
  TRY(gate_.requireUser());
  std::int64_t id = TRY(parsePOReconciliationID(purchaseOrderID));
  auto client = TRY(api());
  StoredSessions reply;
  TRY(client->Get(reconciliationPath(id, "/reconciliation-sessions"), apiclient::into(reply, KeyStyle::member)));
  return mapPOReconciliationSessions(reply);
}

Result<POReconciliationSession> Reconciliation::SavePOReconciliation(std::string purchaseOrderID,
                                                                     POReconciliationSession session) {
  TRY(gate_.requireUser());
  std::int64_t id = TRY(parsePOReconciliationID(purchaseOrderID));
  auto client = TRY(api());
  StoredSession body = mapPOReconciliationStoreSession(session);
  body.PurchaseOrderID = id;  // the path decides which order, whatever the page sent
  StoredSession reply;
  TRY(client->Put(reconciliationPath(id, "/reconciliation"), apiclient::body(body, KeyStyle::member),
                  apiclient::into(reply, KeyStyle::member)));
  // The page gets the service's reply, not an echo of what it sent: the body went out with zero
  // times and no history, and the reply holds what was stored.
  return mapPOReconciliationSession(reply);
}

void bindReconciliation(bind::Dispatcher& d, Reconciliation& o) {
  constexpr std::string_view kName = "Quotation";
  using bind::bind_method;
  // The names in braces follow the method's parameter order.
  bind_method(d, kName, "LoadPOReconciliation", o, &Reconciliation::LoadPOReconciliation, {"purchaseOrderID"});
  bind_method(d, kName, "ListPOReconciliationSessions", o, &Reconciliation::ListPOReconciliationSessions, {"purchaseOrderID"});
  bind_method(d, kName, "SavePOReconciliation", o, &Reconciliation::SavePOReconciliation, {"purchaseOrderID", "session"});
}

}  // namespace kivo::backend
