// Purchase-order records as the service sends them, for the tests of every screen that shows one.
import { backend } from '../bindings/models';
import type { CurrencyRow } from '../lib/money';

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
