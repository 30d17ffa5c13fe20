/*
 * Lists, opens, saves and deletes quotation drafts held by the service, and binds those calls for
 * the page. Each call passes the sign-in gate before it obtains the API client, and TRY hands the
 * first failure straight back, so a refused user causes no draft request. No draft is kept here
 * between calls.
 */
#include "backend/archive/drafts.h"

#include "backend/apiclient/client.h"
#include "backend/apicontract/quotations.h"
#include "backend/session/service_client.h"
#include "bind/dispatch.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(DraftDTO, KIVO_F(Payload), KIVO_F(Subject), KIVO_F(CustomerName), KIVO_F(UpdatedAt),
                   KIVO_F(Label), KIVO_F(Currency), KIVO_F(ID), KIVO_F(ItemCount), KIVO_F(CustomerID))
KIVO_RECORD_FIELDS(SavedDraft, KIVO_F(Payload), KIVO_F(Subject), KIVO_F(CustomerName), KIVO_F(Label), KIVO_F(ID),
                   KIVO_F(ItemCount), KIVO_F(CustomerID))

namespace {

std::string draftPath(std::int64_t id) { return "/v1/drafts/" + std::to_string(id); }

}  // namespace

Result<std::vector<DraftSummaryDTO>> Drafts::ListDrafts() {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  apicontract::DraftListResponse reply;
  TRY(client->Get("/v1/drafts", apiclient::into(reply)));
  return std::move(reply.Drafts);
}

Result<DraftDTO> Drafts::GetDraft(std::int64_t id) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  apicontract::Draft r;
  TRY(client->Get(draftPath(id), apiclient::into(r)));
  // The values are positional, so their order must follow the fields of DraftDTO; two swapped
  // strings would still compile. A zero time becomes an empty string, and an absent customer
  // becomes 0, which SaveDraft turns back into absent.
  return DraftDTO{r.Payload.text, r.Subject,  r.CustomerName, r.UpdatedAt.is_zero() ? "" : timefmt::rfc3339(r.UpdatedAt),
                  r.Label,        r.Currency, r.ID,           r.ItemCount,
                  r.CustomerID.value_or(0)};
}

Result<std::int64_t> Drafts::SaveDraft(SavedDraft draft) {
  TRY(gate_.requireUser());
  if (draft.Payload.empty()) return fail("there is nothing to save yet");
  RawJSON payload;
  // Parsing before the client is obtained means malformed JSON fails here and is never posted.
  if (!from_json_into(draft.Payload, payload)) return fail("the quotation state could not be saved: it is not valid data");
  auto client = TRY(api());
  // Customer 7 is sent as 7, while 0 or -1 is sent as no customer; a draft ID that is not positive
  // goes out as 0.
  apicontract::SaveDraftRequest body{draft.Label,
                                    draft.Subject,
                                    draft.CustomerName,
                                    draft.ItemCount,
                                    std::move(payload),
                                    draft.CustomerID > 0 ? std::optional(draft.CustomerID) : std::nullopt,
                                    draft.ID > 0 ? draft.ID : 0};
  apicontract::SavedDraftReply reply;
  TRY(client->Post("/v1/drafts", apiclient::body(body), apiclient::into(reply)));
  // The ID comes from the service's reply, not from the draft passed in.
  return reply.ID;
}

Result<void> Drafts::DeleteDraft(std::int64_t id) {
  TRY(gate_.requireUser());
  auto client = TRY(api());
  return client->Delete(draftPath(id));
}

void bindDrafts(bind::Dispatcher& d, Drafts& o) {
  // The archive's list and read methods are called under this same object name, so method names
  // must stay distinct across both.
  constexpr std::string_view kName = "Quotation";
  using bind::bind_method;
  bind_method(d, kName, "ListDrafts", o, &Drafts::ListDrafts);
  bind_method(d, kName, "GetDraft", o, &Drafts::GetDraft, {"id"});
  bind_method(d, kName, "SaveDraft", o, &Drafts::SaveDraft, {"draft"});
  bind_method(d, kName, "DeleteDraft", o, &Drafts::DeleteDraft, {"id"});
}

}  // namespace kivo::backend
