// The purchase-order editor's working copy: born from an order record, changed only
// through the reducer, and compared with the text of its last loaded or saved state to
// know whether anything is unsaved.
import { backend } from '../../../bindings/models';
import type { CurrencyRow } from '../../../lib/money';
import { serviceCategoryFromLegacyCategory, taxTypeFromLegacyCategory } from '../../quotation';
import { formatLinePrice, formatQuantityScaled, parseLinePrice } from '../numbers';
import { derivePpnBps } from '../tax-basis';

export type SourceState = 'live' | 'former' | 'never';

export interface PurchaseOrderEditorHeader {
  billingAddress: string;
  deliveryAddress: string;
  shipToCode: string;
  contactEmail: string;
  contactPhone: string;
  poNumber: string;
  poDate: string;
  receivedDate: string;
  requestedDeliveryDate: string;
  paymentTerms: string;
  incoterms: string;
  confirmationRequested: boolean;
}

export interface PurchaseOrderEditorLine {
  key: number;
  clientKey: string;
  persistedId?: number;
  persistedClientKey: string | null;
  description: string;
  uom: string;
  quantity: string;
  unitPrice: string;
  discountEnabled: boolean;
  discountPercent: string;
  quotationItemNo: number | null;
  quotationSubNo: number | null;
  groupKey: string;
  parentDescription: string;
  descriptionLines: string[];
}

export interface PrintedTotals {
  subtotalMinor: number;
  discountMinor: number;
  ppnMinor: number;
  grandTotalMinor: number;
}

export interface PurchaseOrderEditorState {
  orderId: number;
  quoteNumber: string;
  customerName: string;
  sourceRevision: number;
  sourceState: SourceState;
  printedTotalsKnown: boolean;
  currency: string;
  taxZone: string;
  taxType: string;
  serviceCategory: string;
  taxCategory: string;
  header: PurchaseOrderEditorHeader;
  lines: PurchaseOrderEditorLine[];
  ppnBps: number;
  printedTotals: PrintedTotals;
  version: number;
  baseline: string;
  nextKey: number;
  saving: boolean;
  error: string | null;
}

// ---------- Client keys ----------

/** A stable identity for a line, kept across saves even when the service renumbers lines. */
export function newClientKey(): string {
  try {
    const uuid = globalThis.crypto?.randomUUID?.();
    if (typeof uuid === 'string') return 'client:' + uuid;
  } catch {
    // No secure source here; the local form below is unique enough within one editor.
  }
  return 'client:local-' + Date.now().toString(36) + '-' + Math.floor(Math.random() * 4294967295).toString(36);
}

// ---------- Reading an order ----------

export function purchaseOrderSourceState(order: backend.PurchaseOrderDTO): SourceState {
  const s = order.SourceState;
  if (s === 'live' || s === 'never' || s === 'former') return s;
  if (order.SourceMissing === true) return 'former';
  return (order.QuotationID ?? 0) > 0 ? 'live' : 'never';
}

export function printedTotalsKnownOf(order: backend.PurchaseOrderDTO): boolean {
  if (typeof order.PrintedTotalsKnown === 'boolean') return order.PrintedTotalsKnown;
  return purchaseOrderSourceState(order) !== 'never';
}

export function headerFromOrder(order: backend.PurchaseOrderDTO): PurchaseOrderEditorHeader {
  return {
    billingAddress: order.BillingAddress ?? '',
    deliveryAddress: order.DeliveryAddress ?? '',
    shipToCode: order.ShipToCode ?? '',
    contactEmail: order.ContactEmail ?? '',
    contactPhone: order.ContactPhone ?? '',
    poNumber: order.PONumber ?? '',
    poDate: order.PODate ?? '',
    receivedDate: order.ReceivedDate ?? '',
    requestedDeliveryDate: order.RequestedDeliveryDate ?? '',
    paymentTerms: order.PaymentTerms ?? '',
    incoterms: order.Incoterms ?? '',
    confirmationRequested: order.ConfirmationRequested ?? false,
  };
}

function lineFromItem(item: backend.PurchaseOrderItemDTO, key: number, currency: CurrencyRow): PurchaseOrderEditorLine {
  const clientKey = typeof item.ClientKey === 'string' && item.ClientKey !== '' ? item.ClientKey : null;
  return {
    key,
    clientKey: clientKey ?? newClientKey(),
    persistedId: item.ID,
    persistedClientKey: item.ClientKey ?? null,
    description: item.Description ?? '',
    uom: item.UoM ?? '',
    quantity: formatQuantityScaled(item.QuantityScaled),
    unitPrice: formatLinePrice(currency, item.UnitPriceMinor ?? 0),
    discountEnabled: item.DiscountEnabled ?? false,
    discountPercent: String(item.DiscountPercent ?? 0),
    quotationItemNo: item.QuotationItemNo ?? null,
    quotationSubNo: item.QuotationSubNo ?? null,
    groupKey: item.GroupKey ?? '',
    parentDescription: item.ParentDescription ?? '',
    descriptionLines: [...(item.DescriptionLines ?? [])],
  };
}

export function orderToEditorState(order: backend.PurchaseOrderDTO, currency: CurrencyRow): PurchaseOrderEditorState {
  const lines = (order.Items ?? []).map((item, i) => lineFromItem(item, i, currency));
  const taxCategory = order.TaxCategory ?? '';
  const state: PurchaseOrderEditorState = {
    orderId: order.ID ?? 0,
    quoteNumber: order.QuoteNumber ?? '',
    customerName: order.CustomerName ?? '',
    sourceRevision: order.SourceRevision ?? 0,
    sourceState: purchaseOrderSourceState(order),
    printedTotalsKnown: printedTotalsKnownOf(order),
    currency: order.Currency ?? '',
    taxZone: order.TaxZone ?? '',
    taxType: order.TaxType ? order.TaxType : taxTypeFromLegacyCategory(taxCategory),
    serviceCategory: order.ServiceCategory ? order.ServiceCategory : serviceCategoryFromLegacyCategory(taxCategory),
    taxCategory,
    header: headerFromOrder(order),
    lines,
    ppnBps: order.PpnBps ?? 0,
    printedTotals: {
      subtotalMinor: order.PrintedSubtotalMinor ?? 0,
      discountMinor: order.PrintedDiscountMinor ?? 0,
      ppnMinor: order.PrintedPpnMinor ?? 0,
      grandTotalMinor: order.PrintedGrandTotalMinor ?? 0,
    },
    version: order.Version ?? 0,
    baseline: '',
    nextKey: lines.length,
    saving: false,
    error: null,
  };
  state.baseline = editorBaseline(state);
  return state;
}

// ---------- Unsaved changes ----------

/** The text of what a save would change; keys, identities and save status stay outside it. */
export function editorBaseline(state: PurchaseOrderEditorState): string {
  const h = state.header;
  return JSON.stringify({
    header: {
      billingAddress: h.billingAddress,
      deliveryAddress: h.deliveryAddress,
      shipToCode: h.shipToCode,
      contactEmail: h.contactEmail,
      contactPhone: h.contactPhone,
      poNumber: h.poNumber,
      poDate: h.poDate,
      receivedDate: h.receivedDate,
      requestedDeliveryDate: h.requestedDeliveryDate,
      paymentTerms: h.paymentTerms,
      incoterms: h.incoterms,
      confirmationRequested: h.confirmationRequested,
    },
    currency: state.currency,
    taxZone: state.taxZone,
    taxType: state.taxType,
    serviceCategory: state.serviceCategory,
    taxCategory: state.taxCategory,
    lines: state.lines.map((l) => ({
      description: l.description,
      quantity: l.quantity,
      uom: l.uom,
      unitPrice: l.unitPrice,
      discountEnabled: l.discountEnabled,
      discountPercent: l.discountPercent,
      quotationItemNo: l.quotationItemNo,
      quotationSubNo: l.quotationSubNo,
      groupKey: l.groupKey,
      parentDescription: l.parentDescription,
      descriptionLines: l.descriptionLines,
    })),
  });
}

export function isEditorDirty(state: PurchaseOrderEditorState): boolean {
  return editorBaseline(state) !== state.baseline;
}

// ---------- A new draft ----------

export interface BlankPurchaseOrderArgs {
  currency: string;
  taxZone: string;
  taxType: string;
  serviceCategory: string;
  taxCategory?: string;
  receivedDate: string;
  paymentTerms?: string;
  incoterms?: string;
}

export function blankPurchaseOrder(args: BlankPurchaseOrderArgs): backend.PurchaseOrderDTO {
  const taxCategory = args.taxCategory ?? '';
  return new backend.PurchaseOrderDTO({
    PODate: null,
    RequestedDeliveryDate: null,
    UUID: '',
    State: 'draft',
    QuoteNumber: '',
    CustomerName: '',
    BillingAddress: '',
    DeliveryAddress: '',
    ShipToCode: '',
    ContactEmail: '',
    ContactPhone: '',
    PONumber: '',
    ReceivedDate: args.receivedDate,
    Incoterms: args.incoterms ?? '',
    Currency: args.currency,
    TaxZone: args.taxZone,
    TaxType: args.taxType,
    ServiceCategory: args.serviceCategory,
    TaxCategory: taxCategory,
    AdjustmentReason: '',
    CreatedAt: '',
    UpdatedAt: '',
    Items: [],
    ID: 0,
    QuotationID: 0,
    SourceRevision: 0,
    CustomerID: 0,
    PaymentTerms: args.paymentTerms ?? '',
    DiscountPercent: 0,
    PpnBps: derivePpnBps(args.taxZone, args.taxType, args.serviceCategory, taxCategory) ?? 0,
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
    SourceMissing: true,
    SourceState: 'never',
    PrintedTotalsKnown: false,
    ConfirmationNumber: null,
    ConfirmationAssignedAt: null,
    ConfirmationWarn: false,
    ConfirmationRequested: false,
    Version: 0,
  });
}

// ---------- The reducer ----------

export type SourceBasisPatch = Partial<Pick<PurchaseOrderEditorState, 'currency' | 'taxZone' | 'taxType' | 'serviceCategory' | 'taxCategory'>>;

export type PurchaseOrderEditorAction =
  | { type: 'headerChanged'; patch: Partial<PurchaseOrderEditorHeader> }
  | { type: 'lineChanged'; key: number; patch: Partial<Omit<PurchaseOrderEditorLine, 'key'>> }
  | { type: 'lineAdded'; uom: string }
  | { type: 'lineRemoved'; key: number }
  | { type: 'linesReplaced'; lines: PurchaseOrderEditorLine[] }
  | { type: 'sourceBasisChanged'; patch: SourceBasisPatch }
  | { type: 'currencyChanged'; code: string; from: CurrencyRow; to: CurrencyRow }
  | { type: 'created'; orderId: number; version: number }
  | { type: 'saveStarted' }
  | { type: 'saveConflict' }
  | { type: 'versionAdopted'; version: number }
  | { type: 'saveFailed'; error: string }
  | { type: 'saveSucceeded'; order: backend.PurchaseOrderDTO; currency: CurrencyRow };

export function blankLine(key: number, uom: string): PurchaseOrderEditorLine {
  return {
    key,
    clientKey: newClientKey(),
    persistedClientKey: null,
    description: '',
    uom,
    quantity: '1',
    unitPrice: '0',
    discountEnabled: false,
    discountPercent: '0',
    quotationItemNo: null,
    quotationSubNo: null,
    groupKey: '',
    parentDescription: '',
    descriptionLines: [],
  };
}

function withSourceBasis(state: PurchaseOrderEditorState, patch: SourceBasisPatch): PurchaseOrderEditorState {
  const next = { ...state, ...patch };
  if (patch.taxType === 'Goods') next.serviceCategory = '';
  if (patch.taxType === 'Services' && next.serviceCategory === '') next.serviceCategory = 'NonConstruction';
  next.ppnBps = derivePpnBps(next.taxZone, next.taxType, next.serviceCategory, next.taxCategory) ?? 0;
  return next;
}

// The service may renumber lines and hand back new ids; open reconciliation items refer
// to lines by client key, so each saved line keeps the key the editor already knew.
function adoptSavedOrder(old: PurchaseOrderEditorState, order: backend.PurchaseOrderDTO, currency: CurrencyRow): PurchaseOrderEditorState {
  const next = orderToEditorState(order, currency);
  const lines = next.lines.map((line) => {
    const prior =
      old.lines.find((o) => o.clientKey === line.clientKey) ??
      (line.persistedId !== undefined ? old.lines.find((o) => o.persistedId !== undefined && o.persistedId === line.persistedId) : undefined);
    return prior ? { ...line, clientKey: prior.clientKey } : line;
  });
  return { ...next, lines, nextKey: Math.max(next.nextKey, old.nextKey) };
}

export function purchaseOrderEditorReducer(state: PurchaseOrderEditorState, action: PurchaseOrderEditorAction): PurchaseOrderEditorState {
  switch (action.type) {
    case 'headerChanged':
      return { ...state, header: { ...state.header, ...action.patch } };
    case 'lineChanged':
      return { ...state, lines: state.lines.map((l) => (l.key === action.key ? { ...l, ...action.patch, key: l.key } : l)) };
    case 'lineAdded':
      return { ...state, lines: [...state.lines, blankLine(state.nextKey, action.uom)], nextKey: state.nextKey + 1 };
    case 'lineRemoved':
      return { ...state, lines: state.lines.filter((l) => l.key !== action.key) };
    case 'linesReplaced': {
      const highest = action.lines.reduce((m, l) => Math.max(m, l.key + 1), 0);
      return { ...state, lines: action.lines, nextKey: Math.max(state.nextKey, highest) };
    }
    case 'sourceBasisChanged':
      return withSourceBasis(state, action.patch);
    case 'currencyChanged':
      return {
        ...state,
        currency: action.code,
        lines: state.lines.map((l) => {
          const minor = parseLinePrice(action.from, l.unitPrice);
          return minor === null ? l : { ...l, unitPrice: formatLinePrice(action.to, minor) };
        }),
      };
    case 'created':
      return { ...state, orderId: action.orderId, version: action.version };
    case 'saveStarted':
      return { ...state, saving: true, error: null };
    case 'saveConflict':
      return { ...state, saving: false, error: null };
    case 'versionAdopted':
      return { ...state, version: action.version };
    case 'saveFailed':
      return { ...state, saving: false, error: action.error };
    case 'saveSucceeded':
      return adoptSavedOrder(state, action.order, action.currency);
  }
}
