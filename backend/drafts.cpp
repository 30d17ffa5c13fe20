/*
 * Lists, loads, saves and deletes quotation drafts through the service's /v1/drafts endpoints, and
 * copies the replies into the backend's own records. Each of the four methods calls requireUser,
 * then obtains the client, then sends one request. TRY returns at the first failure, so a failed
 * step means that no request goes out.
 */
#include "backend/drafts.h"

#include "backend/apiclient/client.h"
#include "backend/apicontract/quotations.h"
#include "backend/apiconfig.h"
#include "backend/quotation.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(DraftSummaryDTO, KIVO_F(DisplayName), KIVO_F(Label), KIVO_F(Subject), KIVO_F(CustomerName),
                   KIVO_F(UpdatedAt), KIVO_F(ID), KIVO_F(ItemCount))
KIVO_RECORD_FIELDS(DraftDTO, KIVO_F(Payload), KIVO_F(Subject), KIVO_F(CustomerName), KIVO_F(UpdatedAt),
                   KIVO_F(Label), KIVO_F(Currency), KIVO_F(ID), KIVO_F(ItemCount), KIVO_F(CustomerID))
KIVO_RECORD_FIELDS(SavedDraft, KIVO_F(Payload), KIVO_F(Subject), KIVO_F(CustomerName), KIVO_F(Label), KIVO_F(ID),
                   KIVO_F(ItemCount), KIVO_F(CustomerID))

namespace {

std::string draftPath(std::int64_t id) { return "/v1/drafts/" + std::to_string(id); }

}  // namespace

Result<std::vector<DraftSummaryDTO>> Quotation::ListDrafts() {
  TRY(requireUser());
  auto client = TRY(api());
  apicontract::DraftListResponse reply;
  TRY(client->Get("/v1/drafts", apiclient::into(reply)));
  std::vector<DraftSummaryDTO> out;
  out.reserve(reply.Drafts.size());
  for (const auto& r : reply.Drafts)
    out.push_back(DraftSummaryDTO{r.DisplayName, r.Label, r.Subject, r.CustomerName, r.UpdatedAt, r.ID, r.ItemCount});
  return out;
}

Result<DraftDTO> Quotation::GetDraft(std::int64_t id) {
  TRY(requireUser());
  auto client = TRY(api());
  apicontract::DraftDetailRow r;
  TRY(client->Get(draftPath(id), apiclient::into(r)));
  // A draft without a customer comes back with CustomerID 0. SaveDraft does the reverse and sends
  // 0 as no customer.
  return DraftDTO{r.Payload.text, r.Subject, r.CustomerName,   r.UpdatedAt,
                  r.Label,        r.Currency, r.ID, r.ItemCount, r.CustomerID.value_or(0)};
}

Result<std::int64_t> Quotation::SaveDraft(SavedDraft draft) {
  TRY(requireUser());
  if (draft.Payload.empty()) return fail("there is nothing to save yet");
  // Parsing the text here refuses malformed data before the client is obtained or a request is
  // made.
  RawJSON payload;
  if (!from_json_into(draft.Payload, payload)) return fail("the quotation state could not be saved: it is not valid data");
  auto client = TRY(api());
  // Ids of zero or less mean "not set": a CustomerID of 0 is left out of the request, and a draft
  // ID of -3 is sent as 0, while 7 goes through as 7.
  apicontract::SaveDraftRequest body{draft.Label,
                                    draft.Subject,
                                    draft.CustomerName,
                                    draft.ItemCount,
                                    std::move(payload),
                                    draft.CustomerID > 0 ? std::optional(draft.CustomerID) : std::nullopt,
                                    draft.ID > 0 ? draft.ID : 0};
  apicontract::SavedDraftReply reply;
  TRY(client->Post("/v1/drafts", apiclient::body(body), apiclient::into(reply)));
  // The ID comes from the reply, as the one passed in may have been 0.
  return reply.ID;
}

Result<void> Quotation::DeleteDraft(std::int64_t id) {
  TRY(requireUser());
  auto client = TRY(api());
  return client->Delete(draftPath(id));
}

}  // namespace kivo::backend
