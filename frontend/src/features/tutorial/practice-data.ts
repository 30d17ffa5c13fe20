// The purchase-order tour's made-up records. They differ from each other on purpose: an
// exact line, a split line with another quantity, a plain line with another quantity (a
// ghost), an extra line and a quotation item the order leaves out.
import { backend } from '../../bindings/models';
import type { ReconciliationSession, RevisionEntry, SourcePage, SourcePageQuery, SourceTarget, ValidationAnswer } from '../purchase-orders';

export const tutorialPracticeNotice = 'Features Tutorial practice — nothing is saved to your workspace.';

export const practiceQuoteNumber = 'TUT-2026-001';
export const practiceCustomerName = 'Kivo Features Tutorial (MOCK)';
export const practiceSubject = 'Features Tutorial practice quotation (MOCK)';
const mockId = -1;
const issuedAt = '2026-11-01T00:00:00Z';
const splitParent = 'Tutorial split package (MOCK)';

export const practicePrintedTotals = {
  subtotal: 44807500,
  discount: 0,
  ppn: 4928825,
  grandTotal: 49736325,
} as const;

const q = (quantity: number) => quantity * 10000;

interface SourceLineRow {
  item: number;
  sub: number | null;
  label: string;
  description: string;
  uom: string;
  quantity: number;
  unitPrice: number;
  discount: number | null;
  parent: string;
  lines: string[];
}

const sourceTable: readonly SourceLineRow[] = [
  { item: 1, sub: null, label: '1', description: 'Tutorial exact-match item (MOCK)', uom: 'Pc', quantity: 2, unitPrice: 10000000, discount: null, parent: '', lines: [] },
  { item: 2, sub: 1, label: '2.1', description: 'Tutorial split part A (MOCK)', uom: 'Pc', quantity: 2, unitPrice: 5500000, discount: null, parent: splitParent, lines: ['Tutorial scope A1', 'Tutorial scope A2'] },
  { item: 2, sub: 2, label: '2.2', description: 'Tutorial split part B (MOCK)', uom: 'Set', quantity: 1, unitPrice: 2850000, discount: 5, parent: splitParent, lines: ['Tutorial scope B1'] },
  { item: 3, sub: null, label: '3', description: 'Tutorial plain ghost item (MOCK)', uom: 'Pc', quantity: 4, unitPrice: 2400000, discount: null, parent: '', lines: [] },
  { item: 4, sub: null, label: '4', description: 'Tutorial unmatched item (MOCK)', uom: 'Lot', quantity: 1, unitPrice: 1500000, discount: null, parent: '', lines: [] },
];

/** Fresh copies of the source lines, so an editor may change them without touching the table. */
export function practiceSourceLines(): backend.PurchaseOrderSourceLineDTO[] {
  return sourceTable.map(
    (row) =>
      new backend.PurchaseOrderSourceLineDTO({
        QuotationItemNo: row.item,
        QuotationSubNo: row.sub,
        LineLabel: row.label,
        Description: row.description,
        UoM: row.uom,
        QuantityScaled: q(row.quantity),
        UnitPriceMinor: row.unitPrice,
        DiscountEnabled: row.discount !== null,
        DiscountPercent: row.discount ?? 0,
        ParentDescription: row.parent,
        DescriptionLines: [...row.lines],
      }),
  );
}

function practiceItem(lineNumber: number, fields: Partial<backend.PurchaseOrderItemDTO>): backend.PurchaseOrderItemDTO {
  return new backend.PurchaseOrderItemDTO({
    QuotationItemNo: null,
    QuotationSubNo: null,
    ID: 0,
    ClientKey: null,
    LineNumber: lineNumber,
    Description: '',
    QuantityScaled: q(1),
    UoM: 'Pc',
    UnitPriceMinor: 0,
    DiscountEnabled: false,
    DiscountPercent: 0,
    GrossMinor: 0,
    DiscountMinor: 0,
    NetMinor: 0,
    GroupKey: '',
    ParentDescription: '',
    DescriptionLines: [],
    ...fields,
  });
}

function itemFromSource(lineNumber: number, row: SourceLineRow, quantity: number): backend.PurchaseOrderItemDTO {
  return practiceItem(lineNumber, {
    QuotationItemNo: row.item,
    QuotationSubNo: row.sub,
    Description: row.description,
    QuantityScaled: q(quantity),
    UoM: row.uom,
    UnitPriceMinor: row.unitPrice,
    DiscountEnabled: row.discount !== null,
    DiscountPercent: row.discount ?? 0,
    GroupKey: row.sub !== null ? `q:${row.item}` : '',
    ParentDescription: row.parent,
    DescriptionLines: [...row.lines],
  });
}

/** The practice order in the company currency; a new record on every call. */
export function practicePurchaseOrder(currency: string): backend.PurchaseOrderDTO {
  const [exact, partA, partB, ghost] = sourceTable;
  return new backend.PurchaseOrderDTO({
    PODate: '2026-11-01',
    RequestedDeliveryDate: '2026-12-01',
    UUID: 'tutorial-purchase-order',
    State: 'draft',
    QuoteNumber: practiceQuoteNumber,
    CustomerName: practiceCustomerName,
    BillingAddress: 'Tutorial billing address (MOCK)',
    DeliveryAddress: 'Tutorial delivery address (MOCK)',
    ShipToCode: 'TUTORIAL',
    ContactEmail: 'tutorial@example.invalid',
    ContactPhone: '0000000000',
    PONumber: 'MOCK-TUTORIAL-PO',
    ReceivedDate: '2026-11-01',
    Incoterms: 'DAP',
    Currency: currency,
    TaxZone: 'NonFTZ',
    TaxType: 'Goods',
    ServiceCategory: '',
    TaxCategory: 'SupplyOnly',
    AdjustmentReason: '',
    CreatedAt: issuedAt,
    UpdatedAt: issuedAt,
    Items: [
      itemFromSource(1, exact, 2),
      itemFromSource(2, partA, 3),
      itemFromSource(3, partB, 1),
      itemFromSource(4, ghost, 5),
      practiceItem(5, { Description: 'Tutorial manual extra line (MOCK)', UoM: 'Lot', QuantityScaled: q(1), UnitPriceMinor: 750000 }),
    ],
    ID: mockId,
    QuotationID: mockId,
    SourceRevision: 0,
    CustomerID: mockId,
    PaymentTerms: '45 days',
    DiscountPercent: 0,
    PpnBps: 1100,
    SubtotalMinor: 0,
    DiscountMinor: 0,
    PpnMinor: 0,
    AdjustmentMinor: 0,
    GrandTotalMinor: 0,
    PrintedSubtotalMinor: practicePrintedTotals.subtotal,
    PrintedDiscountMinor: practicePrintedTotals.discount,
    PrintedPpnMinor: practicePrintedTotals.ppn,
    PrintedGrandTotalMinor: practicePrintedTotals.grandTotal,
    SavedAt: null,
    SavedBy: null,
    PdfAbsentConfirmed: false,
    SourceMissing: false,
    SourceState: 'live',
    PrintedTotalsKnown: true,
    ConfirmationNumber: null,
    ConfirmationAssignedAt: null,
    ConfirmationWarn: false,
    ConfirmationRequested: false,
    Version: 1,
  });
}

export function practiceSource(currency: string): backend.PurchaseOrderSourceDTO {
  return new backend.PurchaseOrderSourceDTO({
    QuotationID: mockId,
    RevisionNumber: 0,
    QuoteNumber: practiceQuoteNumber,
    CustomerID: mockId,
    CustomerName: practiceCustomerName,
    Currency: currency,
    PaymentTerms: '30 days',
    Incoterms: 'DAP',
    TaxZone: 'NonFTZ',
    TaxType: 'Goods',
    ServiceCategory: '',
    DiscountPercent: 0,
    Lines: practiceSourceLines(),
    PrintedSubtotalMinor: practicePrintedTotals.subtotal,
    PrintedDiscountMinor: practicePrintedTotals.discount,
    PrintedPpnMinor: practicePrintedTotals.ppn,
    PrintedGrandTotalMinor: practicePrintedTotals.grandTotal,
  });
}

export function practiceReview(currency: string): backend.PurchaseOrderReviewDTO {
  return new backend.PurchaseOrderReviewDTO({
    Order: practicePurchaseOrder(currency),
    Source: practiceSource(currency),
    DocumentState: 'none',
  });
}

/** What the source picker in tutorial mode reads instead of the bound methods. */
export interface PracticePickerData {
  loadPage: (query: SourcePageQuery) => Promise<SourcePage>;
  loadRevisions: (quotationId: number) => Promise<RevisionEntry[]>;
  validate: (target: SourceTarget) => Promise<ValidationAnswer>;
}

export const practicePickerData: PracticePickerData = {
  loadPage: async () => ({
    quotations: [
      {
        id: mockId,
        quoteNumber: practiceQuoteNumber,
        subject: practiceSubject,
        customerName: practiceCustomerName,
        latestRevision: 0,
        issuedRevisionCount: 1,
        activePO: null,
      },
    ],
    page: 1,
    pageSize: 15,
    total: 1,
    totalPages: 1,
  }),
  loadRevisions: async () => [{ revision: 0, issuedAt }],
  validate: async () => ({ valid: true, reason: '' }),
};

/** The reconciliation store of the tour: nothing was ever recorded and nothing is kept. */
export const practiceReconciliationTransport = {
  load: async (_id: string): Promise<ReconciliationSession> => {
    throw new Error('no reconciliation recorded');
  },
  save: async (_id: string, session: ReconciliationSession): Promise<ReconciliationSession> => session,
};
