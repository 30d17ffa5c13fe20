#include "backend/apicontract/purchase_orders.h"

namespace kivo::apicontract {

// The protected members lead every write request that carries them, in this order; the order is also
// the order in which Named() looks for them.
#define KIVO_PROTECTED_FIELDS                                                                              \
  KIVO_FK(ConfirmationNumber, "confirmationNumber", kOmitEmpty),                                          \
      KIVO_FK(ConfirmationWarn, "confirmationWarn", kOmitEmpty), KIVO_FK(UUID, "uuid", kOmitEmpty),       \
      KIVO_FK(CustomerID, "customerId", kOmitEmpty), KIVO_FK(QuotationID, "quotationId", kOmitEmpty),     \
      KIVO_FK(SourceRevision, "sourceRevision", kOmitEmpty), KIVO_FK(Currency, "currency", kOmitEmpty),   \
      KIVO_FK(TaxZone, "taxZone", kOmitEmpty), KIVO_FK(TaxType, "taxType", kOmitEmpty),                   \
      KIVO_FK(ServiceCategory, "serviceCategory", kOmitEmpty),                                            \
      KIVO_FK(TaxCategory, "taxCategory", kOmitEmpty), KIVO_FK(OrgID, "orgId", kOmitEmpty),               \
      KIVO_FK(State, "state", kOmitEmpty), KIVO_FK(SavedAt, "savedAt", kOmitEmpty),                       \
      KIVO_FK(SavedBy, "savedBy", kOmitEmpty), KIVO_FK(PdfAbsentConfirmed, "pdfAbsentConfirmed", kOmitEmpty), \
      KIVO_FK(Version, "version", kOmitEmpty), KIVO_FK(ID, "id", kOmitEmpty),                             \
      KIVO_FK(PONumberKey, "poNumberKey", kOmitEmpty)

#define KIVO_EDITABLE_FIELDS                                                                               \
  KIVO_PROTECTED_FIELDS, KIVO_FK(PODate, "poDate", kOmitEmpty),                                            \
      KIVO_FK(RequestedDeliveryDate, "requestedDeliveryDate", kOmitEmpty),                                 \
      KIVO_FK(BillingAddress, "billingAddress"), KIVO_FK(DeliveryAddress, "deliveryAddress"),              \
      KIVO_FK(ShipToCode, "shipToCode"), KIVO_FK(ContactEmail, "contactEmail"),                            \
      KIVO_FK(ContactPhone, "contactPhone"), KIVO_FK(PONumber, "poNumber"),                                \
      KIVO_FK(ReceivedDate, "receivedDate", kOmitEmpty), KIVO_FK(Incoterms, "incoterms"),                  \
      KIVO_FK(AdjustmentReason, "adjustmentReason"), KIVO_FK(Items, "items"),                              \
      KIVO_FK(PaymentTerms, "paymentTerms"), KIVO_FK(DiscountPercent, "discountPercent"),                  \
      KIVO_FK(AdjustmentMinor, "adjustmentMinor"), KIVO_FK(ExpectedVersion, "expectedVersion"),            \
      KIVO_FK(Overwrite, "overwrite")

#define KIVO_UPDATE_FIELDS KIVO_EDITABLE_FIELDS, KIVO_FK(ConfirmationRequested, "confirmationRequested")

#define KIVO_RECONCILIATION_FIELDS                                                                         \
  KIVO_FK(Decisions, "decisions"), KIVO_FK(AcknowledgedMissing, "acknowledgedMissing"),                    \
      KIVO_FK(AcknowledgedExtra, "acknowledgedExtra")

KIVO_RECORD_FIELDS(PurchaseOrderProtectedFieldsRequest, KIVO_PROTECTED_FIELDS)

KIVO_RECORD_FIELDS(PurchaseOrderItemInput, KIVO_FK(QuotationItemNo, "quotationItemNo"),
                   KIVO_FK(QuotationSubNo, "quotationSubNo"), KIVO_FK(ID, "id"), KIVO_FK(ClientKey, "clientKey"),
                   KIVO_FK(Description, "description"), KIVO_FK(QuantityScaled, "quantityScaled"),
                   KIVO_FK(UoM, "uom"), KIVO_FK(UnitPriceMinor, "unitPriceMinor"),
                   KIVO_FK(DiscountEnabled, "discountEnabled"), KIVO_FK(DiscountPercent, "discountPercent"),
                   KIVO_FK(GroupKey, "groupKey"), KIVO_FK(ParentDescription, "parentDescription"),
                   KIVO_FK(DescriptionLines, "descriptionLines"))

KIVO_RECORD_FIELDS(PurchaseOrderEditableRequest, KIVO_EDITABLE_FIELDS)
KIVO_RECORD_FIELDS(PurchaseOrderUpdateRequest, KIVO_UPDATE_FIELDS)
KIVO_RECORD_FIELDS(PurchaseOrderCorrectionRequest, KIVO_UPDATE_FIELDS, KIVO_FK(Reason, "reason"))
KIVO_RECORD_FIELDS(PurchaseOrderDecisionRequest, KIVO_FK(Key, "key"), KIVO_FK(Choice, "choice"))
KIVO_RECORD_FIELDS(PurchaseOrderFinalizeRequest, KIVO_EDITABLE_FIELDS, KIVO_RECONCILIATION_FIELDS,
                   KIVO_FK(DocumentConfirmed, "documentConfirmed"),
                   KIVO_FK(AssignConfirmationNumber, "assignConfirmationNumber"))
KIVO_RECORD_FIELDS(PurchaseOrderSourceRepairRequest, KIVO_UPDATE_FIELDS, KIVO_RECONCILIATION_FIELDS,
                   KIVO_FK(TargetQuotationID, "targetQuotationId"),
                   KIVO_FK(TargetRevisionNumber, "targetRevisionNumber"), KIVO_FK(Reason, "reason"))
KIVO_RECORD_FIELDS(PurchaseOrderDraftLinkRequest, KIVO_PROTECTED_FIELDS, KIVO_RECONCILIATION_FIELDS,
                   KIVO_FK(TargetQuotationID, "targetQuotationId"),
                   KIVO_FK(TargetRevisionNumber, "targetRevisionNumber"),
                   KIVO_FK(ExpectedVersion, "expectedVersion"), KIVO_FK(TaxChoice, "taxChoice"))

KIVO_RECORD_FIELDS(PurchaseOrderCreateRequest, KIVO_FK(QuotationID, "quotationId"),
                   KIVO_FK(RevisionNumber, "revisionNumber"), KIVO_FK(ReceivedDate, "receivedDate", kOmitEmpty),
                   KIVO_FK(TaxZone, "taxZone", kOmitEmpty), KIVO_FK(TaxType, "taxType", kOmitEmpty),
                   KIVO_FK(ServiceCategory, "serviceCategory", kOmitEmpty),
                   KIVO_FK(TaxCategory, "taxCategory", kOmitEmpty))
KIVO_RECORD_FIELDS(PurchaseOrderSourceReviewRequest, KIVO_FK(TargetQuotationID, "targetQuotationId"),
                   KIVO_FK(TargetRevisionNumber, "targetRevisionNumber"))
KIVO_RECORD_FIELDS(PurchaseOrderDraftLinkReviewRequest, KIVO_FK(TargetQuotationID, "targetQuotationId"),
                   KIVO_FK(TargetRevisionNumber, "targetRevisionNumber"))
KIVO_RECORD_FIELDS(PurchaseOrderDocumentRemovalRequest, KIVO_FK(Confirmed, "confirmed"))

KIVO_RECORD_FIELDS(PurchaseOrderItemRow, KIVO_FK(QuotationItemNo, "quotationItemNo"),
                   KIVO_FK(QuotationSubNo, "quotationSubNo"), KIVO_FK(ID, "id"), KIVO_FK(ClientKey, "clientKey"),
                   KIVO_FK(LineNumber, "lineNumber"), KIVO_FK(Description, "description"),
                   KIVO_FK(QuantityScaled, "quantityScaled"), KIVO_FK(UoM, "uom"),
                   KIVO_FK(UnitPriceMinor, "unitPriceMinor"), KIVO_FK(DiscountEnabled, "discountEnabled"),
                   KIVO_FK(DiscountPercent, "discountPercent"), KIVO_FK(GrossMinor, "grossMinor"),
                   KIVO_FK(DiscountMinor, "discountMinor"), KIVO_FK(NetMinor, "netMinor"),
                   KIVO_FK(GroupKey, "groupKey"), KIVO_FK(ParentDescription, "parentDescription"),
                   KIVO_FK(DescriptionLines, "descriptionLines"))

KIVO_RECORD_FIELDS(PurchaseOrderRow, KIVO_FK(PODate, "poDate"), KIVO_FK(RequestedDeliveryDate, "requestedDeliveryDate"),
                   KIVO_FK(UUID, "uuid"), KIVO_FK(State, "state"), KIVO_FK(QuoteNumber, "quoteNumber"),
                   KIVO_FK(CustomerName, "customerName"), KIVO_FK(BillingAddress, "billingAddress"),
                   KIVO_FK(DeliveryAddress, "deliveryAddress"), KIVO_FK(ShipToCode, "shipToCode"),
                   KIVO_FK(ContactEmail, "contactEmail"), KIVO_FK(ContactPhone, "contactPhone"),
                   KIVO_FK(PONumber, "poNumber"), KIVO_FK(ReceivedDate, "receivedDate"),
                   KIVO_FK(Incoterms, "incoterms"), KIVO_FK(Currency, "currency"),
                   KIVO_FK(TaxZone, "taxZone", kOmitEmpty), KIVO_FK(TaxType, "taxType", kOmitEmpty),
                   KIVO_FK(ServiceCategory, "serviceCategory", kOmitEmpty),
                   KIVO_FK(TaxCategory, "taxCategory", kOmitEmpty), KIVO_FK(AdjustmentReason, "adjustmentReason"),
                   KIVO_FK(CreatedAt, "createdAt"), KIVO_FK(UpdatedAt, "updatedAt"), KIVO_FK(Items, "items"),
                   KIVO_FK(ID, "id"), KIVO_FK(QuotationID, "quotationId"),
                   KIVO_FK(SourceRevision, "sourceRevision", kOmitEmpty), KIVO_FK(CustomerID, "customerId"),
                   KIVO_FK(PaymentTerms, "paymentTerms"), KIVO_FK(DiscountPercent, "discountPercent"),
                   KIVO_FK(PpnBps, "ppnBps"), KIVO_FK(SubtotalMinor, "subtotalMinor"),
                   KIVO_FK(DiscountMinor, "discountMinor"), KIVO_FK(PpnMinor, "ppnMinor"),
                   KIVO_FK(AdjustmentMinor, "adjustmentMinor"), KIVO_FK(GrandTotalMinor, "grandTotalMinor"),
                   KIVO_FK(PrintedSubtotalMinor, "printedSubtotalMinor"),
                   KIVO_FK(PrintedDiscountMinor, "printedDiscountMinor"),
                   KIVO_FK(PrintedPpnMinor, "printedPpnMinor"),
                   KIVO_FK(PrintedGrandTotalMinor, "printedGrandTotalMinor"), KIVO_FK(SavedAt, "savedAt"),
                   KIVO_FK(SavedBy, "savedBy"), KIVO_FK(PdfAbsentConfirmed, "pdfAbsentConfirmed"),
                   KIVO_FK(SourceMissing, "sourceMissing"), KIVO_FK(SourceState, "sourceState"),
                   KIVO_FK(PrintedTotalsKnown, "printedTotalsKnown"),
                   KIVO_FK(ConfirmationNumber, "confirmationNumber"),
                   KIVO_FK(ConfirmationAssignedAt, "confirmationAssignedAt"),
                   KIVO_FK(ConfirmationWarn, "confirmationWarn"),
                   KIVO_FK(ConfirmationRequested, "confirmationRequested"), KIVO_FK(Version, "version"))

KIVO_RECORD_FIELDS(PurchaseOrderListRow, KIVO_FK(UUID, "uuid"), KIVO_FK(State, "state"), KIVO_FK(PONumber, "poNumber"),
                   KIVO_FK(QuoteNumber, "quoteNumber"), KIVO_FK(CustomerName, "customerName"),
                   KIVO_FK(ReceivedDate, "receivedDate"), KIVO_FK(Currency, "currency"), KIVO_FK(ID, "id"),
                   KIVO_FK(CustomerID, "customerId"), KIVO_FK(SourceRevision, "sourceRevision"),
                   KIVO_FK(SourceMissing, "sourceMissing"), KIVO_FK(SourceState, "sourceState"))

KIVO_RECORD_FIELDS(PurchaseOrderCustomerRow, KIVO_FK(Name, "name"), KIVO_FK(ID, "id"))

KIVO_RECORD_FIELDS(PurchaseOrderListResponse, KIVO_FK(PurchaseOrders, "purchaseOrders"),
                   KIVO_FK(Customers, "customers"), KIVO_FK(Page, "page"), KIVO_FK(PageSize, "pageSize"),
                   KIVO_FK(Total, "total"), KIVO_FK(TotalPages, "totalPages"))

KIVO_RECORD_FIELDS(PurchaseOrderSourceLineRow, KIVO_FK(QuotationItemNo, "quotationItemNo"),
                   KIVO_FK(QuotationSubNo, "quotationSubNo"), KIVO_FK(LineLabel, "lineLabel"),
                   KIVO_FK(Description, "description"), KIVO_FK(UoM, "uom"),
                   KIVO_FK(QuantityScaled, "quantityScaled"), KIVO_FK(UnitPriceMinor, "unitPriceMinor"),
                   KIVO_FK(DiscountEnabled, "discountEnabled"), KIVO_FK(DiscountPercent, "discountPercent"),
                   KIVO_FK(ParentDescription, "parentDescription"), KIVO_FK(DescriptionLines, "descriptionLines"))

KIVO_RECORD_FIELDS(PurchaseOrderSourceRow, KIVO_FK(QuotationID, "quotationId"),
                   KIVO_FK(RevisionNumber, "revisionNumber"), KIVO_FK(QuoteNumber, "quoteNumber"),
                   KIVO_FK(CustomerID, "customerId"), KIVO_FK(CustomerName, "customerName"),
                   KIVO_FK(Currency, "currency"), KIVO_FK(PaymentTerms, "paymentTerms"),
                   KIVO_FK(Incoterms, "incoterms"), KIVO_FK(TaxZone, "taxZone"), KIVO_FK(TaxType, "taxType"),
                   KIVO_FK(ServiceCategory, "serviceCategory"), KIVO_FK(DiscountPercent, "discountPercent"),
                   KIVO_FK(Lines, "lines"), KIVO_FK(PrintedSubtotalMinor, "printedSubtotalMinor"),
                   KIVO_FK(PrintedDiscountMinor, "printedDiscountMinor"),
                   KIVO_FK(PrintedPpnMinor, "printedPpnMinor"),
                   KIVO_FK(PrintedGrandTotalMinor, "printedGrandTotalMinor"))

KIVO_RECORD_FIELDS(PurchaseOrderReviewRow, KIVO_FK(Order, "order"), KIVO_FK(Source, "source"),
                   KIVO_FK(DocumentState, "documentState"))

KIVO_RECORD_FIELDS(PurchaseOrderDraftTaxBasisRow, KIVO_FK(TaxZone, "taxZone"), KIVO_FK(TaxType, "taxType"),
                   KIVO_FK(ServiceCategory, "serviceCategory"), KIVO_FK(TaxCategory, "taxCategory"),
                   KIVO_FK(PpnBps, "ppnBps"))

KIVO_RECORD_FIELDS(PurchaseOrderDraftLinkReviewRow, KIVO_FK(Order, "order"), KIVO_FK(Source, "source"),
                   KIVO_FK(DocumentState, "documentState"), KIVO_FK(DraftTax, "draftTax"),
                   KIVO_FK(SourceTax, "sourceTax"), KIVO_FK(TaxChoiceRequired, "taxChoiceRequired"))

KIVO_RECORD_FIELDS(PurchaseOrderCorrectionItemRow, KIVO_FK(QuotationItemNo, "quotationItemNo"),
                   KIVO_FK(QuotationSubNo, "quotationSubNo"), KIVO_FK(LineNumber, "lineNumber"),
                   KIVO_FK(Description, "description"), KIVO_FK(QuantityScaled, "quantityScaled"),
                   KIVO_FK(UoM, "uom"), KIVO_FK(UnitPriceMinor, "unitPriceMinor"),
                   KIVO_FK(DiscountEnabled, "discountEnabled"), KIVO_FK(DiscountPercent, "discountPercent"),
                   KIVO_FK(GrossMinor, "grossMinor"), KIVO_FK(DiscountMinor, "discountMinor"),
                   KIVO_FK(NetMinor, "netMinor"), KIVO_FK(GroupKey, "groupKey"),
                   KIVO_FK(ParentDescription, "parentDescription"), KIVO_FK(DescriptionLines, "descriptionLines"))

KIVO_RECORD_FIELDS(PurchaseOrderCorrectionAttachmentRow, KIVO_FK(SHA256, "sha256"), KIVO_FK(Filename, "filename"),
                   KIVO_FK(Version, "version"))

KIVO_RECORD_FIELDS(PurchaseOrderSourceRepairDecisionRow, KIVO_FK(Key, "key"), KIVO_FK(Choice, "choice"))

KIVO_RECORD_FIELDS(PurchaseOrderSourceRepairRow, KIVO_FK(PreviousQuoteNumber, "previousQuoteNumber"),
                   KIVO_FK(PreviousCustomerName, "previousCustomerName"), KIVO_FK(NewQuoteNumber, "newQuoteNumber"),
                   KIVO_FK(NewCustomerName, "newCustomerName"), KIVO_FK(Decisions, "decisions"),
                   KIVO_FK(PreviousQuotationID, "previousQuotationId"),
                   KIVO_FK(PreviousSourceRevision, "previousSourceRevision"),
                   KIVO_FK(PreviousCustomerID, "previousCustomerId"), KIVO_FK(NewQuotationID, "newQuotationId"),
                   KIVO_FK(NewSourceRevision, "newSourceRevision"), KIVO_FK(NewCustomerID, "newCustomerId"))

KIVO_RECORD_FIELDS(PurchaseOrderCorrectionRow, KIVO_FK(Attachment, "attachment"),
                   KIVO_FK(Repair, "repair", kOmitEmpty), KIVO_FK(PODate, "poDate"),
                   KIVO_FK(RequestedDeliveryDate, "requestedDeliveryDate"), KIVO_FK(UUID, "uuid"),
                   KIVO_FK(Kind, "kind"), KIVO_FK(State, "state"), KIVO_FK(Reason, "reason"),
                   KIVO_FK(SourceMissing, "sourceMissing"), KIVO_FK(QuoteNumber, "quoteNumber"),
                   KIVO_FK(CustomerName, "customerName"), KIVO_FK(Currency, "currency"),
                   KIVO_FK(BillingAddress, "billingAddress"), KIVO_FK(DeliveryAddress, "deliveryAddress"),
                   KIVO_FK(ShipToCode, "shipToCode"), KIVO_FK(ContactEmail, "contactEmail"),
                   KIVO_FK(ContactPhone, "contactPhone"), KIVO_FK(PONumber, "poNumber"),
                   KIVO_FK(PaymentTerms, "paymentTerms"), KIVO_FK(Incoterms, "incoterms"),
                   KIVO_FK(TaxZone, "taxZone"), KIVO_FK(TaxCategory, "taxCategory"),
                   KIVO_FK(AdjustmentReason, "adjustmentReason"), KIVO_FK(ActorName, "actorName"),
                   KIVO_FK(ReceivedDate, "receivedDate"), KIVO_FK(CreatedAt, "createdAt"), KIVO_FK(Items, "items"),
                   KIVO_FK(ID, "id"), KIVO_FK(QuotationID, "quotationId"), KIVO_FK(SourceRevision, "sourceRevision"),
                   KIVO_FK(CustomerID, "customerId"), KIVO_FK(PreviousVersion, "previousVersion"),
                   KIVO_FK(ResultingVersion, "resultingVersion"), KIVO_FK(ActorID, "actorId"),
                   KIVO_FK(DiscountPercent, "discountPercent"), KIVO_FK(SubtotalMinor, "subtotalMinor"),
                   KIVO_FK(DiscountMinor, "discountMinor"), KIVO_FK(PpnBps, "ppnBps"), KIVO_FK(PpnMinor, "ppnMinor"),
                   KIVO_FK(AdjustmentMinor, "adjustmentMinor"), KIVO_FK(GrandTotalMinor, "grandTotalMinor"))

KIVO_RECORD_FIELDS(PurchaseOrderHistoryResponse, KIVO_FK(History, "history"))

KIVO_RECORD_FIELDS(PurchaseOrderDocumentRow, KIVO_FK(UUID, "uuid"), KIVO_FK(SHA256, "sha256"),
                   KIVO_FK(ContentType, "contentType"), KIVO_FK(OriginalFilename, "originalFilename"),
                   KIVO_FK(UploadedAt, "uploadedAt"), KIVO_FK(ReplacedAt, "replacedAt"),
                   KIVO_FK(RemovedAt, "removedAt"), KIVO_FK(RemovedBy, "removedBy"), KIVO_FK(ID, "id"),
                   KIVO_FK(PurchaseOrderID, "purchaseOrderId"), KIVO_FK(Version, "version"),
                   KIVO_FK(SizeBytes, "sizeBytes"), KIVO_FK(UploadedBy, "uploadedBy"), KIVO_FK(Active, "active"))

KIVO_RECORD_FIELDS(PurchaseOrderDocumentStateRow, KIVO_FK(Document, "document"), KIVO_FK(Versions, "versions"))

// ---- the protected-field rule ----

const std::set<std::string_view>& SourceBasisFields() {
  static const std::set<std::string_view> keys{"currency", "taxZone", "taxType", "serviceCategory", "taxCategory"};
  return keys;
}

const std::vector<ProtectedField>& ProtectedFields() {
  // Taken from the record's own field table, so the keys the rule names are the keys on the wire.
  static const std::vector<ProtectedField> table = [] {
    std::vector<ProtectedField> out;
    for (const FieldDef& def : PurchaseOrderProtectedFieldsRequest::schema().fields())
      out.emplace_back(def.key, SourceBasisFields().contains(def.key), def);
    return out;
  }();
  return table;
}

bool ProtectedField::isSet(const PurchaseOrderProtectedFieldsRequest& request) const {
  // Every protected member is optional, so "empty" is exactly "unset": a set "" or false still counts.
  auto* record = const_cast<PurchaseOrderProtectedFieldsRequest*>(&request);
  return !def_->codec->empty(def_->access(record));
}

std::string_view PurchaseOrderProtectedFieldsRequest::Named() const {
  for (const ProtectedField& f : ProtectedFields())
    if (f.isSet(*this)) return f.key();
  return {};
}

std::string_view PurchaseOrderProtectedFieldsRequest::NamedExceptSourceBasis() const {
  for (const ProtectedField& f : ProtectedFields())
    if (!f.sourceBasis() && f.isSet(*this)) return f.key();
  return {};
}

}  // namespace kivo::apicontract
