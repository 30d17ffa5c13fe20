#include "backend/purchase_orders/po_records.h"

#include "backend/apiclient/errors.h"

namespace kivo::backend {

KIVO_RECORD_FIELDS(PurchaseOrderItemDTO, KIVO_F(QuotationItemNo), KIVO_F(QuotationSubNo), KIVO_F(ID),
                   KIVO_F(ClientKey), KIVO_F(LineNumber), KIVO_F(Description), KIVO_F(QuantityScaled), KIVO_F(UoM),
                   KIVO_F(UnitPriceMinor), KIVO_F(DiscountEnabled), KIVO_F(DiscountPercent), KIVO_F(GrossMinor),
                   KIVO_F(DiscountMinor), KIVO_F(NetMinor), KIVO_F(GroupKey), KIVO_F(ParentDescription),
                   KIVO_F(DescriptionLines))

KIVO_RECORD_FIELDS(PurchaseOrderDTO, KIVO_F(PODate), KIVO_F(RequestedDeliveryDate), KIVO_F(UUID), KIVO_F(State),
                   KIVO_F(QuoteNumber), KIVO_F(CustomerName), KIVO_F(BillingAddress), KIVO_F(DeliveryAddress),
                   KIVO_F(ShipToCode), KIVO_F(ContactEmail), KIVO_F(ContactPhone), KIVO_F(PONumber),
                   KIVO_F(ReceivedDate), KIVO_F(Incoterms), KIVO_F(Currency), KIVO_F(TaxZone), KIVO_F(TaxType),
                   KIVO_F(ServiceCategory), KIVO_F(TaxCategory), KIVO_F(AdjustmentReason), KIVO_F(CreatedAt),
                   KIVO_F(UpdatedAt), KIVO_F(Items), KIVO_F(ID), KIVO_F(QuotationID), KIVO_F(SourceRevision),
                   KIVO_F(CustomerID), KIVO_F(PaymentTerms), KIVO_F(DiscountPercent), KIVO_F(PpnBps),
                   KIVO_F(SubtotalMinor), KIVO_F(DiscountMinor), KIVO_F(PpnMinor), KIVO_F(AdjustmentMinor),
                   KIVO_F(GrandTotalMinor), KIVO_F(PrintedSubtotalMinor), KIVO_F(PrintedDiscountMinor),
                   KIVO_F(PrintedPpnMinor), KIVO_F(PrintedGrandTotalMinor), KIVO_F(SavedAt), KIVO_F(SavedBy),
                   KIVO_F(PdfAbsentConfirmed), KIVO_F(SourceMissing), KIVO_F(SourceState),
                   KIVO_F(PrintedTotalsKnown), KIVO_F(ConfirmationNumber), KIVO_F(ConfirmationAssignedAt),
                   KIVO_F(ConfirmationWarn), KIVO_F(ConfirmationRequested), KIVO_F(Version))

KIVO_RECORD_FIELDS(PurchaseOrderSourceLineDTO, KIVO_F(QuotationItemNo), KIVO_F(QuotationSubNo), KIVO_F(LineLabel),
                   KIVO_F(Description), KIVO_F(UoM), KIVO_F(QuantityScaled), KIVO_F(UnitPriceMinor),
                   KIVO_F(DiscountEnabled), KIVO_F(DiscountPercent), KIVO_F(ParentDescription),
                   KIVO_F(DescriptionLines))

KIVO_RECORD_FIELDS(PurchaseOrderSourceDTO, KIVO_F(QuotationID), KIVO_F(RevisionNumber), KIVO_F(QuoteNumber),
                   KIVO_F(CustomerID), KIVO_F(CustomerName), KIVO_F(Currency), KIVO_F(PaymentTerms),
                   KIVO_F(Incoterms), KIVO_F(TaxZone), KIVO_F(TaxType), KIVO_F(ServiceCategory),
                   KIVO_F(DiscountPercent), KIVO_F(Lines), KIVO_F(PrintedSubtotalMinor),
                   KIVO_F(PrintedDiscountMinor), KIVO_F(PrintedPpnMinor), KIVO_F(PrintedGrandTotalMinor))

KIVO_RECORD_FIELDS(PurchaseOrderReviewDTO, KIVO_F(Order), KIVO_F(Source), KIVO_F(DocumentState))

KIVO_RECORD_FIELDS(PurchaseOrderDraftTaxBasisDTO, KIVO_F(TaxZone), KIVO_F(TaxType), KIVO_F(ServiceCategory),
                   KIVO_F(TaxCategory), KIVO_F(PpnBps))

KIVO_RECORD_FIELDS(PurchaseOrderDraftLinkReviewDTO, KIVO_F(Order), KIVO_F(Source), KIVO_F(DocumentState),
                   KIVO_F(DraftTax), KIVO_F(SourceTax), KIVO_F(TaxChoiceRequired))

KIVO_RECORD_FIELDS(PurchaseOrderConflictDTO, KIVO_F(CurrentState), KIVO_F(UpdatedByName), KIVO_F(UpdatedAt),
                   KIVO_F(CurrentVersion), KIVO_F(UpdatedBy))

KIVO_RECORD_FIELDS(PurchaseOrderWriteResult, KIVO_F(Order), KIVO_F(Conflict), KIVO_F(SavedRecord))

KIVO_RECORD_FIELDS(PurchaseOrderItemInput, KIVO_F(QuotationItemNo), KIVO_F(QuotationSubNo), KIVO_F(ID),
                   KIVO_F(ClientKey), KIVO_F(Description), KIVO_F(QuantityScaled), KIVO_F(UoM),
                   KIVO_F(UnitPriceMinor), KIVO_F(DiscountEnabled), KIVO_F(DiscountPercent), KIVO_F(GroupKey),
                   KIVO_F(ParentDescription), KIVO_F(DescriptionLines))

KIVO_RECORD_FIELDS(PurchaseOrderCreateInput, KIVO_F(ReceivedDate), KIVO_F(QuotationID), KIVO_F(RevisionNumber))
KIVO_RECORD_FIELDS(PurchaseOrderBlankCreateInput, KIVO_F(ReceivedDate), KIVO_F(TaxZone), KIVO_F(TaxType),
                   KIVO_F(ServiceCategory))
KIVO_RECORD_FIELDS(PurchaseOrderSourceReviewInput, KIVO_F(ID), KIVO_F(QuotationID), KIVO_F(RevisionNumber))

#define KIVO_PO_EDITABLE_HEADER_FIELDS                                                                   \
  KIVO_F(BillingAddress), KIVO_F(DeliveryAddress), KIVO_F(ShipToCode), KIVO_F(ContactEmail),             \
      KIVO_F(ContactPhone), KIVO_F(PONumber), KIVO_F(PODate), KIVO_F(ReceivedDate),                      \
      KIVO_F(RequestedDeliveryDate), KIVO_F(Incoterms), KIVO_F(PaymentTerms), KIVO_F(AdjustmentReason)

KIVO_RECORD_FIELDS(PurchaseOrderUpdateInput, KIVO_F(ID), KIVO_PO_EDITABLE_HEADER_FIELDS,
                   KIVO_F(ConfirmationRequested), KIVO_F(Items), KIVO_F(DiscountPercent), KIVO_F(AdjustmentMinor),
                   KIVO_F(Currency), KIVO_F(TaxZone), KIVO_F(TaxType), KIVO_F(ServiceCategory),
                   KIVO_F(ExpectedVersion), KIVO_F(Overwrite))
KIVO_RECORD_FIELDS(PurchaseOrderCorrectionInput, KIVO_F(ID), KIVO_PO_EDITABLE_HEADER_FIELDS, KIVO_F(Reason),
                   KIVO_F(Items), KIVO_F(DiscountPercent), KIVO_F(AdjustmentMinor), KIVO_F(ExpectedVersion),
                   KIVO_F(Overwrite))
KIVO_RECORD_FIELDS(PurchaseOrderFinalizeInput, KIVO_F(ID), KIVO_PO_EDITABLE_HEADER_FIELDS, KIVO_F(Items),
                   KIVO_F(Decisions), KIVO_F(AcknowledgedMissing), KIVO_F(AcknowledgedExtra),
                   KIVO_F(DiscountPercent), KIVO_F(AdjustmentMinor), KIVO_F(ExpectedVersion), KIVO_F(Overwrite),
                   KIVO_F(DocumentConfirmed), KIVO_F(AssignConfirmationNumber))
KIVO_RECORD_FIELDS(PurchaseOrderSourceRepairInput, KIVO_F(ID), KIVO_F(TargetQuotationID),
                   KIVO_F(TargetRevisionNumber), KIVO_PO_EDITABLE_HEADER_FIELDS, KIVO_F(Reason), KIVO_F(Items),
                   KIVO_F(Decisions), KIVO_F(AcknowledgedMissing), KIVO_F(AcknowledgedExtra),
                   KIVO_F(DiscountPercent), KIVO_F(AdjustmentMinor), KIVO_F(ExpectedVersion))
KIVO_RECORD_FIELDS(PurchaseOrderDraftLinkInput, KIVO_F(ID), KIVO_F(ExpectedVersion), KIVO_F(TargetQuotationID),
                   KIVO_F(TargetRevisionNumber), KIVO_F(Decisions), KIVO_F(AcknowledgedMissing),
                   KIVO_F(AcknowledgedExtra), KIVO_F(TaxChoice))

KIVO_RECORD_FIELDS(PurchaseOrderDocumentContentDTO, KIVO_F(DataBase64), KIVO_F(ContentType), KIVO_F(Filename),
                   KIVO_F(SHA256), KIVO_F(Version))
KIVO_RECORD_FIELDS(PurchaseOrderDocumentUploadInput, KIVO_F(PurchaseOrderID), KIVO_F(DataBase64),
                   KIVO_F(Filename))

namespace {

// The row's own state when it is one of the three; otherwise derived from the older fields, so a
// reply from a service that predates the state still reads right.
std::string normalizedSourceState(const apicontract::PurchaseOrderRow& row) {
  if (row.SourceState == "live" || row.SourceState == "never" || row.SourceState == "former") return row.SourceState;
  if (row.SourceMissing) return "former";
  if (row.QuotationID <= 0) return "never";
  return "live";
}

PurchaseOrderItemDTO mapItem(const apicontract::PurchaseOrderItemRow& r) {
  return {r.QuotationItemNo, r.QuotationSubNo, r.ID,         r.ClientKey,  r.LineNumber,       r.Description,
          r.QuantityScaled,  r.UoM,            r.UnitPriceMinor, r.DiscountEnabled, r.DiscountPercent, r.GrossMinor,
          r.DiscountMinor,   r.NetMinor,       r.GroupKey,   r.ParentDescription, r.DescriptionLines};
}

PurchaseOrderSourceDTO mapSource(const apicontract::PurchaseOrderSourceRow& s) {
  PurchaseOrderSourceDTO out{s.QuotationID, s.RevisionNumber, s.QuoteNumber, s.CustomerID, s.CustomerName,
                             s.Currency,    s.PaymentTerms,   s.Incoterms,   s.TaxZone,    s.TaxType,
                             s.ServiceCategory, s.DiscountPercent, {},        s.PrintedSubtotalMinor,
                             s.PrintedDiscountMinor, s.PrintedPpnMinor, s.PrintedGrandTotalMinor};
  out.Lines.reserve(s.Lines.size());
  for (const auto& l : s.Lines)
    out.Lines.push_back({l.QuotationItemNo, l.QuotationSubNo, l.LineLabel, l.Description, l.UoM, l.QuantityScaled,
                         l.UnitPriceMinor, l.DiscountEnabled, l.DiscountPercent, l.ParentDescription,
                         l.DescriptionLines});
  return out;
}

PurchaseOrderDraftTaxBasisDTO mapTaxBasis(const apicontract::PurchaseOrderDraftTaxBasisRow& t) {
  return {t.TaxZone, t.TaxType, t.ServiceCategory, t.TaxCategory, t.PpnBps};
}

}  // namespace

PurchaseOrderDTO mapPurchaseOrderDTO(const apicontract::PurchaseOrderRow& row) {
  PurchaseOrderDTO o;
  o.PODate = row.PODate;
  o.RequestedDeliveryDate = row.RequestedDeliveryDate;
  o.UUID = row.UUID;
  o.State = row.State;
  o.QuoteNumber = row.QuoteNumber;
  o.CustomerName = row.CustomerName;
  o.BillingAddress = row.BillingAddress;
  o.DeliveryAddress = row.DeliveryAddress;
  o.ShipToCode = row.ShipToCode;
  o.ContactEmail = row.ContactEmail;
  o.ContactPhone = row.ContactPhone;
  o.PONumber = row.PONumber;
  o.ReceivedDate = row.ReceivedDate;
  o.Incoterms = row.Incoterms;
  o.Currency = row.Currency;
  o.TaxZone = row.TaxZone;
  o.TaxType = row.TaxType;
  o.ServiceCategory = row.ServiceCategory;
  o.TaxCategory = row.TaxCategory;
  o.AdjustmentReason = row.AdjustmentReason;
  o.CreatedAt = row.CreatedAt;
  o.UpdatedAt = row.UpdatedAt;
  o.Items.reserve(row.Items.size());
  for (const auto& item : row.Items) o.Items.push_back(mapItem(item));
  o.ID = row.ID;
  o.QuotationID = row.QuotationID;
  o.SourceRevision = row.SourceRevision;
  o.CustomerID = row.CustomerID;
  o.PaymentTerms = row.PaymentTerms;
  o.DiscountPercent = row.DiscountPercent;
  o.PpnBps = row.PpnBps;
  o.SubtotalMinor = row.SubtotalMinor;
  o.DiscountMinor = row.DiscountMinor;
  o.PpnMinor = row.PpnMinor;
  o.AdjustmentMinor = row.AdjustmentMinor;
  o.GrandTotalMinor = row.GrandTotalMinor;
  o.PrintedSubtotalMinor = row.PrintedSubtotalMinor;
  o.PrintedDiscountMinor = row.PrintedDiscountMinor;
  o.PrintedPpnMinor = row.PrintedPpnMinor;
  o.PrintedGrandTotalMinor = row.PrintedGrandTotalMinor;
  o.SavedAt = row.SavedAt;
  o.SavedBy = row.SavedBy;
  o.PdfAbsentConfirmed = row.PdfAbsentConfirmed;
  o.SourceState = normalizedSourceState(row);
  // Both flags follow from the normalised state alone; the row's own copies are not trusted.
  o.SourceMissing = o.SourceState != "live";
  o.PrintedTotalsKnown = o.SourceState != "never";
  o.ConfirmationNumber = row.ConfirmationNumber;
  o.ConfirmationAssignedAt = row.ConfirmationAssignedAt;
  o.ConfirmationWarn = row.ConfirmationWarn;
  o.ConfirmationRequested = row.ConfirmationRequested;
  o.Version = row.Version;
  return o;
}

PurchaseOrderReviewDTO mapPurchaseOrderReviewDTO(const apicontract::PurchaseOrderReviewRow& row) {
  return {mapPurchaseOrderDTO(row.Order), mapSource(row.Source), row.DocumentState};
}

PurchaseOrderDraftLinkReviewDTO mapPurchaseOrderDraftLinkReviewDTO(
    const apicontract::PurchaseOrderDraftLinkReviewRow& row) {
  return {mapPurchaseOrderDTO(row.Order), mapSource(row.Source), row.DocumentState,
          mapTaxBasis(row.DraftTax),      mapTaxBasis(row.SourceTax), row.TaxChoiceRequired};
}

std::vector<apicontract::PurchaseOrderItemInput> purchaseOrderItemsRequest(const std::vector<PurchaseOrderItemInput>& items) {
  std::vector<apicontract::PurchaseOrderItemInput> out;
  out.reserve(items.size());
  for (const auto& i : items)
    out.push_back({i.QuotationItemNo, i.QuotationSubNo, i.ID, i.ClientKey, i.Description, i.QuantityScaled, i.UoM,
                   i.UnitPriceMinor, i.DiscountEnabled, i.DiscountPercent, i.GroupKey, i.ParentDescription,
                   i.DescriptionLines});
  return out;
}

Result<PurchaseOrderWriteResult> purchaseOrderWriteFailure(const Error& err) {
  if (auto conflict = apiclient::ConflictOf(err)) {
    PurchaseOrderWriteResult result;
    result.Conflict = PurchaseOrderConflictDTO{conflict->CurrentState, conflict->UpdatedByName, conflict->UpdatedAt,
                                               conflict->CurrentVersion, conflict->UpdatedBy};
    return result;
  }
  if (apiclient::CodeOf(err) == "po_not_draft") {
    PurchaseOrderWriteResult result;
    result.SavedRecord = true;
    return result;
  }
  return fail(err);
}

}  // namespace kivo::backend
