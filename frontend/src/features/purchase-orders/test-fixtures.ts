// Shared records for the purchase-order tests.
import { backend } from '../../bindings/models';
import type { CurrencyRow } from '../../lib/money';
import { orderToEditorState, type PurchaseOrderEditorLine, type PurchaseOrderEditorState } from './editor-state';

export const IDR: CurrencyRow = { code: 'IDR', exponent: 0, symbol: 'Rp', position: 'before', groupSep: '.', decimalSep: ',', symbolSpaced: false };
export const USD: CurrencyRow = { code: 'USD', exponent: 2, symbol: '$', position: 'before', groupSep: ',', decimalSep: '.', symbolSpaced: false };

export function item(fields: Partial<backend.PurchaseOrderItemDTO> = {}): backend.PurchaseOrderItemDTO {
  return new backend.PurchaseOrderItemDTO({
    QuotationItemNo: null,
    QuotationSubNo: null,
    ID: 0,
    ClientKey: null,
    LineNumber: 1,
    Description: 'Cable tray',
    QuantityScaled: 10000,
    UoM: 'Pc',
    UnitPriceMinor: 1000,
    DiscountEnabled: false,
    DiscountPercent: 0,
    GroupKey: '',
    ParentDescription: '',
    DescriptionLines: [],
    ...fields,
  });
}

export function order(fields: Partial<backend.PurchaseOrderDTO> = {}): backend.PurchaseOrderDTO {
  return new backend.PurchaseOrderDTO({
    PODate: null,
    RequestedDeliveryDate: null,
    UUID: 'po-uuid',
    State: 'draft',
    QuoteNumber: '1507260001',
    CustomerName: 'PT Maju',
    BillingAddress: '',
    DeliveryAddress: '',
    ShipToCode: '',
    ContactEmail: '',
    ContactPhone: '',
    PONumber: 'PO-1',
    ReceivedDate: '2026-03-01',
    Incoterms: 'EXW',
    Currency: 'IDR',
    TaxZone: 'NonFTZ',
    TaxType: 'Goods',
    ServiceCategory: '',
    TaxCategory: '',
    AdjustmentReason: '',
    CreatedAt: '',
    UpdatedAt: '',
    Items: [],
    ID: 42,
    QuotationID: 7,
    SourceRevision: 1,
    CustomerID: 3,
    PaymentTerms: '30 days',
    DiscountPercent: 0,
    PpnBps: 1100,
    SubtotalMinor: 0,
    DiscountMinor: 0,
    PpnMinor: 0,
    AdjustmentMinor: 0,
    GrandTotalMinor: 0,
    PrintedSubtotalMinor: 0,
    PrintedDiscountMinor: 0,
    PrintedPpnMinor: 0,
    PrintedGrandTotalMinor: 0,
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
    Version: 5,
    ...fields,
  });
}

let keys = 0;

export function line(fields: Partial<PurchaseOrderEditorLine> = {}): PurchaseOrderEditorLine {
  keys++;
  return {
    key: keys,
    clientKey: `client:test-${keys}`,
    persistedClientKey: null,
    description: 'Cable tray',
    uom: 'Pc',
    quantity: '1',
    unitPrice: '1000',
    discountEnabled: false,
    discountPercent: '0',
    quotationItemNo: null,
    quotationSubNo: null,
    groupKey: '',
    parentDescription: '',
    descriptionLines: [],
    ...fields,
  };
}

/** An editor state of the order fixture with the given lines and changes. */
export function editorState(lines: PurchaseOrderEditorLine[], fields: Partial<PurchaseOrderEditorState> = {}): PurchaseOrderEditorState {
  const state = orderToEditorState(order(), IDR);
  return { ...state, lines, nextKey: lines.length, ...fields };
}

export function sourceLine(fields: Partial<backend.PurchaseOrderSourceLineDTO> = {}): backend.PurchaseOrderSourceLineDTO {
  return new backend.PurchaseOrderSourceLineDTO({
    QuotationItemNo: 1,
    QuotationSubNo: null,
    LineLabel: '',
    Description: 'Cable tray',
    UoM: 'Pc',
    QuantityScaled: 10000,
    UnitPriceMinor: 1000,
    DiscountEnabled: false,
    DiscountPercent: 0,
    ParentDescription: '',
    DescriptionLines: [],
    ...fields,
  });
}

export function source(lines: backend.PurchaseOrderSourceLineDTO[], fields: Partial<backend.PurchaseOrderSourceDTO> = {}): backend.PurchaseOrderSourceDTO {
  return new backend.PurchaseOrderSourceDTO({
    QuotationID: 9,
    RevisionNumber: 2,
    QuoteNumber: '1507260009',
    CustomerID: 3,
    CustomerName: 'PT Maju',
    Currency: 'IDR',
    PaymentTerms: '30 days',
    Incoterms: 'EXW',
    TaxZone: 'NonFTZ',
    TaxType: 'Goods',
    ServiceCategory: '',
    DiscountPercent: 0,
    Lines: lines,
    PrintedSubtotalMinor: 0,
    PrintedDiscountMinor: 0,
    PrintedPpnMinor: 0,
    PrintedGrandTotalMinor: 0,
    ...fields,
  });
}
