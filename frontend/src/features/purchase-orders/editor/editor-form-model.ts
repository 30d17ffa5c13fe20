// The shapes and small texts the purchase-order form's hooks and sections share.
import type { Dispatch } from 'react';
import type { backend } from '../../../bindings/models';
import type { CurrencyRow } from '../../../lib/money';
import type { LineField } from '../../quotation';
import type { MatchOption } from './editor-lines';
import type { PurchaseOrderEditorAction, PurchaseOrderEditorHeader, PurchaseOrderEditorState } from './editor-state';
import type { QuotationItem } from './quotation-items';
import { countText } from '../../../lib/count';

export type EditorMode = 'draft' | 'correction';
export type LineCommitValue = string | { enabled: boolean; percent: string };

export interface QuoteSource {
  paymentTerms: string;
  incoterms: string;
}

export interface PurchaseOrderEditorProps {
  state: PurchaseOrderEditorState;
  dispatch: Dispatch<PurchaseOrderEditorAction>;
  currency: CurrencyRow;
  currencyOptions?: readonly CurrencyRow[];
  uomOptions: readonly MatchOption[];
  incotermOptions: readonly MatchOption[];
  quoteSource?: QuoteSource | null;
  quoteLines?: readonly backend.PurchaseOrderSourceLineDTO[] | null;
  onLinkQuotation?: () => void;
  onSave?: () => void;
  onCancel?: () => void;
  onFinalSave?: () => void;
  finalSaving?: boolean;
  mode?: EditorMode;
  correctionReason?: string;
  onCorrectionReasonChange?: (text: string) => void;
  confirmationNumber?: string;
  actionsInShell?: boolean;
  onCommitField?: (key: string, value?: string) => void;
  onFocusField?: (key: string) => void;
  onFocusLine?: (clientKey: string, field: LineField) => void;
  onCommitLine?: (clientKey: string, field: LineField, value?: LineCommitValue) => void;
  openMatchLineKey?: string | null;
  onToggleMatch?: (clientKey: string) => void;
  matchOptions?: readonly MatchOption[] | null;
  onMatchChange?: (clientKey: string, itemNo: number | null, subNo: number | null) => void;
  onRemoveLine?: (clientKey: string) => void;
  onAddLine?: () => void;
  onIgnoreQuotationItem?: (item: QuotationItem) => void;
  gateUnresolvedCount?: number;
  gateBlockedMessage?: string | null;
  onBlockedActivate?: () => void;
  totalsInRail?: boolean;
  sourcePanelInRail?: boolean;
  tutorialReveal?: string | null;
  tutorial?: boolean;
}

export const PAYMENT = 'header:paymentTerms';
export const INCOTERMS = 'header:incoterms';
export type QuotedField = 'paymentTerms' | 'incoterms';

export const two = (n: number) => String(n).padStart(2, '0');
export const plural = (n: number, one: string, many: string) => `${countText(n)} ${n === 1 ? one : many}`;

export const optionLabel = (options: readonly MatchOption[], value: string) => options.find((o) => o.value === value)?.label ?? value;

export function taxText(state: PurchaseOrderEditorState): string {
  if (state.taxType !== '') {
    return state.serviceCategory !== '' ? `${state.taxType} / ${state.serviceCategory}` : state.taxType;
  }
  return state.taxCategory !== '' ? state.taxCategory : '—';
}

export function statusLine(state: PurchaseOrderEditorState, correcting: boolean): string {
  let text: string;
  if (correcting) text = `Editing version ${state.version}. The previous values are kept in the correction history.`;
  else if (state.orderId < 1 || state.version < 1) text = 'Not saved yet. Save draft stores it so you can continue later.';
  else text = `Loaded at version ${state.version}.`;
  if (state.sourceState !== 'live') text += ' · Source missing';
  return text;
}

export const withOwnBlank = (options: readonly MatchOption[], value: string): MatchOption[] =>
  options.some((o) => o.value === value) ? [...options] : [{ value, label: value === '' ? '—' : value }, ...options];

export function adding<T>(set: ReadonlySet<T>, value: T): ReadonlySet<T> {
  return set.has(value) ? set : new Set([...set, value]);
}

export function without<T>(set: ReadonlySet<T>, value: T): ReadonlySet<T> {
  if (!set.has(value)) return set;
  const next = new Set(set);
  next.delete(value);
  return next;
}

/** What every section of the form reads: the working copy, how it is being edited, and the form's props. */
export interface EditorSectionProps {
  props: PurchaseOrderEditorProps;
  state: PurchaseOrderEditorState;
  currency: CurrencyRow;
  correcting: boolean;
  live: boolean;
  setHeader: (patch: Partial<PurchaseOrderEditorHeader>) => void;
}
