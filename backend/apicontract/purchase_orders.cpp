/*
 * Gives each purchase-order wire record its field table, with flags for members that are left out
 * when empty or kept off the wire, and carries the rule that finds server-owned members in a write
 * request. The request tables are built from nested macros, so a shared group of members is listed
 * once and expanded in each record that carries it. The table of
 * PurchaseOrderProtectedFieldsRequest has a second use: ProtectedFields() turns it into a static
 * list on first use, marking the entries whose key is in SourceBasisFields(). Named() and
 * NamedExceptSourceBasis() then walk that list over a request and return the first key that is
 * set.
 */
#include "backend/apicontract/purchase_orders.h"

namespace kivo::apicontract {

// The protected members lead every write request that carries them, in this order; the order is also
// the order in which Named() looks for them.
#define KIVO_PROTECTED_FIELDS                                                                              \
  KIVO_F(ConfirmationNumber, kOmitEmpty),                                          \
      KIVO_F(ConfirmationWarn, kOmitEmpty), KIVO_F(UUID, kOmitEmpty),       \
      KIVO_F(CustomerID, kOmitEmpty), KIVO_F(QuotationID, kOmitEmpty),     \
      KIVO_F(SourceRevision, kOmitEmpty), KIVO_F(Currency, kOmitEmpty),   \
      KIVO_F(TaxZone, kOmitEmpty), KIVO_F(TaxType, kOmitEmpty),                   \
      KIVO_F(ServiceCategory, kOmitEmpty),                                            \
      KIVO_F(TaxCategory, kOmitEmpty), KIVO_F(OrgID, kOmitEmpty),               \
      KIVO_F(State, kOmitEmpty), KIVO_F(SavedAt, kOmitEmpty),                       \
      KIVO_F(SavedBy, kOmitEmpty), KIVO_F(PdfAbsentConfirmed, kOmitEmpty), \
      KIVO_F(Version, kOmitEmpty), KIVO_F(ID, kOmitEmpty),                             \
      KIVO_F(PONumberKey, kOmitEmpty)

// Starts with the protected group, since a record's table lists its inherited members as well as
// its own. Five requests expand this list: editable, update, correction, finalize and source
// repair, so an edit here changes all of their bodies. The three dates are dropped when empty; the
// members without a flag are sent even at their defaults, so an ExpectedVersion of 0 or an
// Overwrite of false still appears in the body.
#define KIVO_EDITABLE_FIELDS                                                                               \
  KIVO_PROTECTED_FIELDS, KIVO_F(PODate, kOmitEmpty),                                            \
      KIVO_F(RequestedDeliveryDate, kOmitEmpty),                                 \
      KIVO_F(BillingAddress), KIVO_F(DeliveryAddress),              \
      KIVO_F(ShipToCode), KIVO_F(ContactEmail),                            \
      KIVO_F(ContactPhone), KIVO_F(PONumber),                                \
      KIVO_F(ReceivedDate, kOmitEmpty), KIVO_F(Incoterms),                  \
      KIVO_F(AdjustmentReason), KIVO_F(Items),                              \
      KIVO_F(PaymentTerms), KIVO_F(DiscountPercent),                  \
      KIVO_F(AdjustmentMinor), KIVO_F(ExpectedVersion),            \
      KIVO_F(Overwrite)

// For the requests that derive from PurchaseOrderUpdateRequest. The finalize request derives from
// the editable one and has no ConfirmationRequested, so it must keep using KIVO_EDITABLE_FIELDS.
#define KIVO_UPDATE_FIELDS KIVO_EDITABLE_FIELDS, KIVO_F(ConfirmationRequested)

// The finalize, source-repair and draft-link requests share no base for these three members; each
// struct declares them itself. The list fits all three only while the names stay the same in each,
// so a rename has to be made in every one of them together. With no flag set, empty lists are sent
// too.
#define KIVO_RECONCILIATION_FIELDS                                                                         \
  KIVO_F(Decisions), KIVO_F(AcknowledgedMissing),                    \
      KIVO_F(AcknowledgedExtra)

// ProtectedFields() reads this table, so a member added to the macro joins the check without
// another edit, while one added to the struct alone would never be reported by Named(). A new
// member has to be a std::optional, because isSet() takes a non-empty field to mean a set one.
KIVO_RECORD_FIELDS(PurchaseOrderProtectedFieldsRequest, KIVO_PROTECTED_FIELDS)

KIVO_RECORD_FIELDS(PurchaseOrderItemInput, KIVO_F(QuotationItemNo),
                   KIVO_F(QuotationSubNo), KIVO_F(ID), KIVO_F(ClientKey),
                   KIVO_F(Description), KIVO_F(QuantityScaled),
                   KIVO_F(UoM), KIVO_F(UnitPriceMinor),
                   KIVO_F(DiscountEnabled), KIVO_F(DiscountPercent),
                   KIVO_F(GroupKey), KIVO_F(ParentDescription),
                   KIVO_F(DescriptionLines))

KIVO_RECORD_FIELDS(PurchaseOrderEditableRequest, KIVO_EDITABLE_FIELDS)
KIVO_RECORD_FIELDS(PurchaseOrderUpdateRequest, KIVO_UPDATE_FIELDS)
KIVO_RECORD_FIELDS(PurchaseOrderCorrectionRequest, KIVO_UPDATE_FIELDS, KIVO_F(Reason))
KIVO_RECORD_FIELDS(PurchaseOrderDecisionInput, KIVO_F(Key), KIVO_F(Choice))
KIVO_RECORD_FIELDS(PurchaseOrderFinalizeRequest, KIVO_EDITABLE_FIELDS, KIVO_RECONCILIATION_FIELDS,
                   KIVO_F(DocumentConfirmed),
                   KIVO_F(AssignConfirmationNumber))
KIVO_RECORD_FIELDS(PurchaseOrderSourceRepairRequest, KIVO_UPDATE_FIELDS, KIVO_RECONCILIATION_FIELDS,
                   KIVO_F(TargetQuotationID),
                   KIVO_F(TargetRevisionNumber), KIVO_F(Reason))
KIVO_RECORD_FIELDS(PurchaseOrderDraftLinkRequest, KIVO_PROTECTED_FIELDS, KIVO_RECONCILIATION_FIELDS,
                   KIVO_F(TargetQuotationID),
                   KIVO_F(TargetRevisionNumber),
                   KIVO_F(ExpectedVersion), KIVO_F(TaxChoice))

KIVO_RECORD_FIELDS(PurchaseOrderCreateRequest, KIVO_F(QuotationID),
                   KIVO_F(RevisionNumber), KIVO_F(ReceivedDate, kOmitEmpty),
                   KIVO_F(TaxZone, kOmitEmpty), KIVO_F(TaxType, kOmitEmpty),
                   KIVO_F(ServiceCategory, kOmitEmpty),
                   KIVO_F(TaxCategory, kOmitEmpty))
KIVO_RECORD_FIELDS(PurchaseOrderSourceReviewRequest, KIVO_F(TargetQuotationID),
                   KIVO_F(TargetRevisionNumber))
KIVO_RECORD_FIELDS(PurchaseOrderDraftLinkReviewRequest, KIVO_F(TargetQuotationID),
                   KIVO_F(TargetRevisionNumber))
KIVO_RECORD_FIELDS(PurchaseOrderDocumentRemovalRequest, KIVO_F(Confirmed))

KIVO_RECORD_FIELDS(PurchaseOrderItemDTO, KIVO_F(QuotationItemNo), KIVO_F(QuotationSubNo), KIVO_F(ID),
                   KIVO_F(ClientKey), KIVO_F(LineNumber), KIVO_F(Description), KIVO_F(QuantityScaled), KIVO_F(UoM),
                   KIVO_F(UnitPriceMinor), KIVO_F(DiscountEnabled), KIVO_F(DiscountPercent), KIVO_F(GrossMinor),
                   KIVO_F(DiscountMinor), KIVO_F(NetMinor), KIVO_F(GroupKey), KIVO_F(ParentDescription),
                   KIVO_F(DescriptionLines))

KIVO_RECORD_FIELDS(PurchaseOrderDTO, KIVO_F(PODate), KIVO_F(RequestedDeliveryDate), KIVO_F(UUID), KIVO_F(State),
                   KIVO_F(QuoteNumber), KIVO_F(CustomerName), KIVO_F(BillingAddress), KIVO_F(DeliveryAddress),
                   KIVO_F(ShipToCode), KIVO_F(ContactEmail), KIVO_F(ContactPhone), KIVO_F(PONumber),
                   KIVO_F(ReceivedDate), KIVO_F(Incoterms), KIVO_F(Currency), KIVO_F(TaxZone, kOmitEmptyOnWire),
                   KIVO_F(TaxType, kOmitEmptyOnWire), KIVO_F(ServiceCategory, kOmitEmptyOnWire),
                   KIVO_F(TaxCategory, kOmitEmptyOnWire), KIVO_F(AdjustmentReason), KIVO_F(CreatedAt),
                   KIVO_F(UpdatedAt), KIVO_F(Items), KIVO_F(ID), KIVO_F(QuotationID),
                   KIVO_F(SourceRevision, kOmitEmptyOnWire), KIVO_F(CustomerID), KIVO_F(PaymentTerms),
                   KIVO_F(DiscountPercent), KIVO_F(PpnBps), KIVO_F(SubtotalMinor), KIVO_F(DiscountMinor),
                   KIVO_F(PpnMinor), KIVO_F(AdjustmentMinor), KIVO_F(GrandTotalMinor), KIVO_F(PrintedSubtotalMinor),
                   KIVO_F(PrintedDiscountMinor), KIVO_F(PrintedPpnMinor), KIVO_F(PrintedGrandTotalMinor),
                   KIVO_F(SavedAt), KIVO_F(SavedBy), KIVO_F(PdfAbsentConfirmed), KIVO_F(SourceMissing),
                   KIVO_F(SourceState), KIVO_F(PrintedTotalsKnown), KIVO_F(ConfirmationNumber),
                   KIVO_F(ConfirmationAssignedAt), KIVO_F(ConfirmationWarn), KIVO_F(ConfirmationRequested),
                   KIVO_F(Version), KIVO_F(OrgID, kStoredOnly), KIVO_F(CreatedBy, kStoredOnly),
                   KIVO_F(UpdatedBy, kStoredOnly), KIVO_F(ConfirmationSequence, kStoredOnly),
                   KIVO_F(ConfirmationYear, kStoredOnly), KIVO_F(ConfirmationCustomerCode, kStoredOnly),
                   KIVO_F(ConfirmationAssignedBy, kStoredOnly))

KIVO_RECORD_FIELDS(PurchaseOrderListRowDTO, KIVO_F(UUID), KIVO_F(State), KIVO_F(PONumber), KIVO_F(QuoteNumber),
                   KIVO_F(CustomerName), KIVO_F(ReceivedDate), KIVO_F(Currency), KIVO_F(ID), KIVO_F(CustomerID),
                   KIVO_F(SourceRevision), KIVO_F(SourceMissing), KIVO_F(SourceState))

KIVO_RECORD_FIELDS(PurchaseOrderListCustomerDTO, KIVO_F(Name), KIVO_F(ID))

KIVO_RECORD_FIELDS(PurchaseOrderListPageDTO, KIVO_F(PurchaseOrders), KIVO_F(Customers), KIVO_F(Page),
                   KIVO_F(PageSize), KIVO_F(Total), KIVO_F(TotalPages))

KIVO_RECORD_FIELDS(PurchaseOrderSourceLineDTO, KIVO_F(QuotationItemNo), KIVO_F(QuotationSubNo), KIVO_F(LineLabel),
                   KIVO_F(Description), KIVO_F(UoM), KIVO_F(QuantityScaled), KIVO_F(UnitPriceMinor),
                   KIVO_F(DiscountEnabled), KIVO_F(DiscountPercent), KIVO_F(ParentDescription),
                   KIVO_F(DescriptionLines), KIVO_F(GroupKey, kStoredOnly))

std::string PurchaseOrderSourceLineDTO::Label() const {
  // A plain line stops here: item 3 without a sub number gives "3".
  std::string out = std::to_string(QuotationItemNo);
  // Tests whether the sub number is present, not its value. Item 2 with sub number 1 gives "2.1",
  // and a sub number of 0 would still be written, as "2.0", keeping it distinct from the plain
  // line "2".
  if (QuotationSubNo) out += "." + std::to_string(*QuotationSubNo);
  return out;
}

// TaxCategory is stored only here, although PurchaseOrderDTO sends its own when not empty. In a
// draft-link review the source's category reaches the page through SourceTax, whose record does
// send it. The entries in Lines follow their own table, which holds back GroupKey.
KIVO_RECORD_FIELDS(PurchaseOrderSourceDTO, KIVO_F(QuotationID), KIVO_F(RevisionNumber), KIVO_F(QuoteNumber),
                   KIVO_F(CustomerID), KIVO_F(CustomerName), KIVO_F(Currency), KIVO_F(PaymentTerms),
                   KIVO_F(Incoterms), KIVO_F(TaxZone), KIVO_F(TaxType), KIVO_F(ServiceCategory),
                   KIVO_F(DiscountPercent), KIVO_F(Lines), KIVO_F(PrintedSubtotalMinor),
                   KIVO_F(PrintedDiscountMinor), KIVO_F(PrintedPpnMinor), KIVO_F(PrintedGrandTotalMinor),
                   KIVO_F(BillingAddress, kStoredOnly), KIVO_F(TaxCategory, kStoredOnly),
                   KIVO_F(RevisionID, kStoredOnly))

KIVO_RECORD_FIELDS(PurchaseOrderReviewDTO, KIVO_F(Order), KIVO_F(Source), KIVO_F(DocumentState))

KIVO_RECORD_FIELDS(PurchaseOrderDraftTaxBasisDTO, KIVO_F(TaxZone), KIVO_F(TaxType), KIVO_F(ServiceCategory),
                   KIVO_F(TaxCategory), KIVO_F(PpnBps))

KIVO_RECORD_FIELDS(PurchaseOrderDraftLinkReviewDTO, KIVO_F(Order), KIVO_F(Source), KIVO_F(DocumentState),
                   KIVO_F(DraftTax), KIVO_F(SourceTax), KIVO_F(TaxChoiceRequired))

KIVO_RECORD_FIELDS(PurchaseOrderCorrectionItemDTO, KIVO_F(QuotationItemNo), KIVO_F(QuotationSubNo),
                   KIVO_F(LineNumber), KIVO_F(Description), KIVO_F(QuantityScaled), KIVO_F(UoM),
                   KIVO_F(UnitPriceMinor), KIVO_F(DiscountEnabled), KIVO_F(DiscountPercent), KIVO_F(GrossMinor),
                   KIVO_F(DiscountMinor), KIVO_F(NetMinor), KIVO_F(GroupKey), KIVO_F(ParentDescription),
                   KIVO_F(DescriptionLines))

KIVO_RECORD_FIELDS(PurchaseOrderCorrectionAttachmentDTO, KIVO_F(SHA256), KIVO_F(Filename), KIVO_F(Version))

KIVO_RECORD_FIELDS(PurchaseOrderSourceRepairDecisionDTO, KIVO_F(Key), KIVO_F(Choice))

KIVO_RECORD_FIELDS(PurchaseOrderSourceRepairDTO, KIVO_F(PreviousQuoteNumber), KIVO_F(PreviousCustomerName),
                   KIVO_F(NewQuoteNumber), KIVO_F(NewCustomerName), KIVO_F(Decisions), KIVO_F(PreviousQuotationID),
                   KIVO_F(PreviousSourceRevision), KIVO_F(PreviousCustomerID), KIVO_F(NewQuotationID),
                   KIVO_F(NewSourceRevision), KIVO_F(NewCustomerID))

KIVO_RECORD_FIELDS(PurchaseOrderCorrectionDTO, KIVO_F(Attachment), KIVO_F(Repair, kOmitEmptyOnWire), KIVO_F(PODate),
                   KIVO_F(RequestedDeliveryDate), KIVO_F(UUID), KIVO_F(Kind), KIVO_F(State), KIVO_F(Reason),
                   KIVO_F(SourceMissing), KIVO_F(QuoteNumber), KIVO_F(CustomerName), KIVO_F(Currency),
                   KIVO_F(BillingAddress), KIVO_F(DeliveryAddress), KIVO_F(ShipToCode), KIVO_F(ContactEmail),
                   KIVO_F(ContactPhone), KIVO_F(PONumber), KIVO_F(PaymentTerms), KIVO_F(Incoterms),
                   KIVO_F(TaxZone), KIVO_F(TaxCategory), KIVO_F(AdjustmentReason), KIVO_F(ActorName),
                   KIVO_F(ReceivedDate), KIVO_F(CreatedAt), KIVO_F(Items), KIVO_F(ID), KIVO_F(QuotationID),
                   KIVO_F(SourceRevision), KIVO_F(CustomerID), KIVO_F(PreviousVersion), KIVO_F(ResultingVersion),
                   KIVO_F(ActorID), KIVO_F(DiscountPercent), KIVO_F(SubtotalMinor), KIVO_F(DiscountMinor),
                   KIVO_F(PpnBps), KIVO_F(PpnMinor), KIVO_F(AdjustmentMinor), KIVO_F(GrandTotalMinor))

KIVO_RECORD_FIELDS(PurchaseOrderHistoryResponse, KIVO_F(History))

KIVO_RECORD_FIELDS(PurchaseOrderDocumentDTO, KIVO_F(UUID), KIVO_F(SHA256), KIVO_F(ContentType),
                   KIVO_F(OriginalFilename), KIVO_F(UploadedAt), KIVO_F(ReplacedAt), KIVO_F(RemovedAt),
                   KIVO_F(RemovedBy), KIVO_F(ID), KIVO_F(PurchaseOrderID), KIVO_F(Version), KIVO_F(SizeBytes),
                   KIVO_F(UploadedBy), KIVO_F(Active), KIVO_F(OrgID, kStoredOnly), KIVO_F(Data, kStoredOnly))

KIVO_RECORD_FIELDS(PurchaseOrderDocumentStateDTO, KIVO_F(Document), KIVO_F(Versions))

// ---- the protected-field rule ----

const std::set<std::string_view>& SourceBasisFields() {
  // These must match the wire names of the protected members letter for letter. If a member were
  // renamed without changing its text here, nothing would fail to build; it would merely stop
  // counting as source basis, and NamedExceptSourceBasis() would begin to report it. The views
  // point at string literals, so they stay valid for the whole run.
  static const std::set<std::string_view> keys{"currency", "taxZone", "taxType", "serviceCategory", "taxCategory"};
  return keys;
}

// UpdatedAt is text here, where PurchaseOrderDTO holds a Time, so whoever fills this record must
// format the value first. No member carries a flag, so zeros and empty texts are sent as well.
KIVO_RECORD_FIELDS(PurchaseOrderConflictDetails, KIVO_F(CurrentState), KIVO_F(CurrentVersion), KIVO_F(UpdatedBy),
                        KIVO_F(UpdatedByName), KIVO_F(UpdatedAt))

const std::vector<ProtectedField>& ProtectedFields() {
  // Taken from the record's own field table, so the keys the rule names are the keys on the wire.
  static const std::vector<ProtectedField> table = [] {
    std::vector<ProtectedField> out;
    // The loop variable has to stay a reference. ProtectedField stores the address of the
    // definition, and a copy made per iteration would leave each entry pointing at a dead local.
    // Walking the schema in its own order is also what gives Named() its order. As an example, the
    // entry for Currency finds "currency" in the set and is marked as source basis, while the one
    // for State is not.
    for (const FieldDef& def : PurchaseOrderProtectedFieldsRequest::schema().fields())
      out.emplace_back(def.wire_name, SourceBasisFields().contains(def.wire_name), def);
    // The lambda runs once, on the first call; C++ makes that initialization of a local static
    // thread-safe, so concurrent first requests need no lock.
    return out;
  }();
  // The table lives until the program ends and is not changed after it is built, so callers may
  // keep the reference and the keys taken from it.
  return table;
}

// Reads the member through its field definition instead of by name, which lets one loop cover
// members of different types. The definition comes from the schema of
// PurchaseOrderProtectedFieldsRequest, so it must be applied to that base part of a request; the
// parameter type ensures this by converting a derived request to its base.
bool ProtectedField::isSet(const PurchaseOrderProtectedFieldsRequest& request) const {
  // Every protected member is optional, so "empty" is exactly "unset": a set "" or false still counts.
  auto* record = const_cast<PurchaseOrderProtectedFieldsRequest*>(&request);
  // The cast is there because the accessor is given a non-const record; the member is only read. A
  // SavedBy set to 0 gives true, and an unset TaxZone gives false.
  return !def_->codec->empty(def_->access(record));
}

// Works on any request derived from this struct, as the protected members are inherited. The
// returned view refers to the static table, not to the request, so it may outlive the request.
std::string_view PurchaseOrderProtectedFieldsRequest::Named() const {
  // Stops at the first match, so one key is reported even when several are set. With both UUID and
  // Version set, the key of UUID is returned, because it is listed earlier.
  for (const ProtectedField& f : ProtectedFields())
    if (f.isSet(*this)) return f.key();
  // An empty view is the answer for "none set", so callers test it with empty().
  return {};
}

// For a request that sets Currency and State, Named() answers "currency", while this one passes
// over it and returns the key of State.
std::string_view PurchaseOrderProtectedFieldsRequest::NamedExceptSourceBasis() const {
  // The flag is fixed in the table and the value depends on the request, so a source-basis entry
  // is skipped without reading its member.
  for (const ProtectedField& f : ProtectedFields())
    if (!f.sourceBasis() && f.isSet(*this)) return f.key();
  // Empty here does not mean that the request names no protected member: one that sets only
  // TaxZone also ends up at this line. Only Named() answers that wider question.
  return {};
}

}  // namespace kivo::apicontract
