// Turning the editor's working copy into the input of a write, and listing everything
// that stops it. The checks and their order are the service's, so a refusal is shown
// before the request rather than after it.
import { backend } from '../../../bindings/models';
import type { CurrencyRow } from '../../../lib/money';
import type { PurchaseOrderEditorLine, PurchaseOrderEditorState } from './editor-state';
import { codePointLength, isIsoDate, trimUnicodeSpace } from '../numbers';
import { calculatePurchaseOrderTotals, discountMessage, parseEditorLine, quantityMessage, unitPriceMessage } from '../totals';

export const maxTextLength = 500;
export const maxDescriptionLines = 50;

const poDateMessage = 'PO date must be YYYY-MM-DD.';
const receivedDateMessage = 'Received date must be YYYY-MM-DD.';
const requestedDateMessage = 'Requested delivery date must be YYYY-MM-DD.';
const paymentTermsMessage = 'Payment terms must be 500 characters or fewer.';
const titleMessage = (n: number) => `Line ${n}: the split-line title must be 500 characters or fewer.`;
const descriptionLinesMessage = (n: number) => `Line ${n}: at most 50 description lines are allowed.`;
const descriptionLineMessage = (n: number) => `Line ${n}: each description line must be 500 characters or fewer.`;

export interface ValidationIssue {
  key: string;
  label: string;
  message: string;
  fieldLabel: string;
}

function headerIssues(state: PurchaseOrderEditorState): ValidationIssue[] {
  const h = state.header;
  const issues: ValidationIssue[] = [];
  if (!isIsoDate(h.poDate)) issues.push({ key: 'header:poDate', label: 'PO date', message: poDateMessage, fieldLabel: 'PO date' });
  if (h.receivedDate.trim() === '' || !isIsoDate(h.receivedDate)) {
    issues.push({ key: 'header:receivedDate', label: 'Received date', message: receivedDateMessage, fieldLabel: 'Received date' });
  }
  if (!isIsoDate(h.requestedDeliveryDate)) {
    issues.push({
      key: 'header:requestedDeliveryDate',
      label: 'Requested delivery date',
      message: requestedDateMessage,
      fieldLabel: 'Requested delivery date',
    });
  }
  if (codePointLength(trimUnicodeSpace(h.paymentTerms)) > maxTextLength) {
    issues.push({ key: 'header:paymentTerms', label: 'Payment terms', message: paymentTermsMessage, fieldLabel: 'Payment terms' });
  }
  return issues;
}

function lineIssues(line: PurchaseOrderEditorLine, n: number, currency: CurrencyRow): ValidationIssue[] {
  const parsed = parseEditorLine(line, currency);
  const issues: ValidationIssue[] = [];
  const description = `Description for line ${n}`;
  if (parsed.quantityScaled === null) {
    issues.push({ key: `line:${n}:quantity`, label: `Line ${n} quantity`, message: quantityMessage(n, parsed.quantityAmbiguous), fieldLabel: `Quantity for line ${n}` });
  }
  if (parsed.unitPriceMinor === null) {
    issues.push({
      key: `line:${n}:unitPrice`,
      label: `Line ${n} unit price`,
      message: unitPriceMessage(n, currency.code),
      fieldLabel: `Unit price for line ${n}`,
    });
  }
  if (parsed.discountPercent === null) {
    issues.push({ key: `line:${n}:discount`, label: `Line ${n} discount`, message: discountMessage(n), fieldLabel: `Discount percentage for line ${n}` });
  }
  if (codePointLength(line.parentDescription) > maxTextLength) {
    issues.push({ key: `line:${n}:parentDescription`, label: `Line ${n} split-line title`, message: titleMessage(n), fieldLabel: description });
  }
  if (line.descriptionLines.length > maxDescriptionLines) {
    issues.push({ key: `line:${n}:descriptionLines`, label: `Line ${n} description lines`, message: descriptionLinesMessage(n), fieldLabel: description });
  }
  if (line.descriptionLines.some((text) => codePointLength(text) > maxTextLength)) {
    issues.push({ key: `line:${n}:descriptionLine`, label: `Line ${n} description line`, message: descriptionLineMessage(n), fieldLabel: description });
  }
  return issues;
}

/** Every problem at once, header first and then the lines in order; used to block Final Save and move focus. */
export function purchaseOrderValidationIssues(state: PurchaseOrderEditorState, currency: CurrencyRow): ValidationIssue[] {
  const issues = [...headerIssues(state), ...state.lines.flatMap((line, i) => lineIssues(line, i + 1, currency))];
  const { error } = calculatePurchaseOrderTotals(state, currency);
  if (error !== null && !issues.some((issue) => issue.message === error)) {
    issues.push({ key: 'calculation:error', label: 'Totals', message: error, fieldLabel: 'Totals' });
  }
  return issues;
}

export interface UpdateInputResult {
  input: backend.PurchaseOrderUpdateInput | null;
  error: string | null;
}

/** The draft-save input, or the first problem in the order the service checks them. */
export function buildPurchaseOrderUpdateInput(state: PurchaseOrderEditorState, currency: CurrencyRow): UpdateInputResult {
  const first = [...headerIssues(state), ...state.lines.flatMap((line, i) => lineIssues(line, i + 1, currency))][0];
  if (first) return { input: null, error: first.message };
  const { error } = calculatePurchaseOrderTotals(state, currency);
  if (error !== null) return { input: null, error };

  const h = state.header;
  // With a live source the service keeps the source's currency and tax basis; sending
  // the editor's copy would only invite a mismatch.
  const live = state.sourceState === 'live';
  const items = state.lines.map((line) => {
    const parsed = parseEditorLine(line, currency);
    return new backend.PurchaseOrderItemInput({
      QuotationItemNo: line.quotationItemNo,
      QuotationSubNo: line.quotationSubNo,
      ID: line.persistedId ?? null,
      ClientKey: line.clientKey,
      Description: line.description,
      QuantityScaled: parsed.quantityScaled,
      UoM: line.uom,
      UnitPriceMinor: parsed.unitPriceMinor,
      DiscountEnabled: line.discountEnabled,
      DiscountPercent: parsed.discountPercent,
      GroupKey: line.groupKey,
      ParentDescription: line.parentDescription,
      DescriptionLines: [...line.descriptionLines],
    });
  });
  const input = new backend.PurchaseOrderUpdateInput({
    ID: state.orderId,
    BillingAddress: h.billingAddress,
    DeliveryAddress: h.deliveryAddress,
    ShipToCode: h.shipToCode,
    ContactEmail: h.contactEmail,
    ContactPhone: h.contactPhone,
    PONumber: h.poNumber,
    PODate: h.poDate,
    ReceivedDate: h.receivedDate,
    RequestedDeliveryDate: h.requestedDeliveryDate,
    Incoterms: h.incoterms,
    PaymentTerms: trimUnicodeSpace(h.paymentTerms),
    AdjustmentReason: '',
    ConfirmationRequested: h.confirmationRequested,
    Items: items,
    DiscountPercent: 0,
    AdjustmentMinor: 0,
    Currency: live ? '' : state.currency,
    TaxZone: live ? '' : state.taxZone,
    TaxType: live ? '' : state.taxType,
    ServiceCategory: live ? '' : state.serviceCategory,
    ExpectedVersion: state.version,
    Overwrite: false,
  });
  return { input, error: null };
}

export type WriteOutcome =
  | { kind: 'saved'; order: backend.PurchaseOrderDTO }
  | { kind: 'conflict'; conflict: backend.PurchaseOrderConflictDTO }
  | { kind: 'savedRecord' }
  | { kind: 'empty' };

export function classifyWriteResult(result: backend.PurchaseOrderWriteResult | null | undefined): WriteOutcome {
  if (result?.Order) return { kind: 'saved', order: result.Order };
  if (result?.Conflict) return { kind: 'conflict', conflict: result.Conflict };
  if (result?.SavedRecord === true) return { kind: 'savedRecord' };
  return { kind: 'empty' };
}

export function correctionReasonError(reason: string): string | null {
  const text = trimUnicodeSpace(reason);
  if (text === '') return 'A correction needs a reason.';
  if (codePointLength(text) > maxTextLength) return 'A correction reason must be 500 characters or fewer.';
  return null;
}
