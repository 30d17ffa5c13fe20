// The reconciliation session of a draft: which entered line is which, and one item per
// difference, omission, extra line or duplicate match, each with its decision and
// history. The page keeps it in step with what is typed; the service stores it and its
// final gate re-checks it, so nothing here decides more than the two automatic steps
// the editor asks for (keep a difference as entered, acknowledge an extra line).
import type { backend } from '../../bindings/models';
import type { CurrencyRow } from '../../lib/money';
import { quotationLineLabel } from './comparison';
import { ambiguousQuantityHint, isAmbiguousQuantity, parseDiscountPercent, parseLinePrice, parseQuantityScaled, trimUnicodeSpace } from './numbers';

export type ReconciliationSession = backend.POReconciliationSession;
export type ReconciliationItem = backend.POReconciliationItem;
export type ReconciliationIdentity = backend.POReconciliationLineIdentity;
export type ReconciliationEvent = backend.POReconciliationHistoryEvent;
type SourceLine = backend.PurchaseOrderSourceLineDTO;

export type ReconciliationResolution =
  | 'kept_po'
  | 'used_quotation'
  | 'values_now_match'
  | 'acknowledged_missing'
  | 'acknowledged_extra'
  | 'match_corrected'
  | 'line_removed';

export interface ReconciliationActor {
  id: number;
  name: string;
}

/** One editor line as the session sees it: its identities, position, match and entered texts. */
export interface ReconciliationLine {
  clientKey: string;
  persistedId?: number | null;
  /** The client key stored with the line, if any. */
  dtoAlias?: string | null;
  /** 1-based. */
  displayNumber: number;
  quotationItemNo: number | null;
  quotationSubNo: number | null;
  values: ReconciliationLineValues;
}

export interface ReconciliationLineValues {
  description: string;
  uom: string;
  quantity: string;
  unitPrice: string;
  discountEnabled: boolean;
  discountPercent: string;
}

export type LineField = 'description' | 'uom' | 'quantity' | 'unitPrice' | 'discount';
export type HeaderFieldKey = 'header:paymentTerms' | 'header:incoterms';

export interface CommitOutcome {
  notice: 'matched' | null;
  item: ReconciliationItem | null;
  itemChanged: boolean;
  validationError: string | null;
}

export interface ReconciliationBlocker {
  kind: string;
  label: string;
}

export type ItemFilter = 'all' | 'unresolved' | 'resolved';

// ---------- Records from the service ----------

function normalizeEvent(raw: Partial<ReconciliationEvent> | null | undefined): ReconciliationEvent {
  const e = raw ?? {};
  return {
    Kind: e.Kind ?? '',
    SourceLineRef: e.SourceLineRef ?? null,
    POValue: e.POValue ?? null,
    SourceValue: e.SourceValue ?? null,
    Status: e.Status ?? '',
    Resolution: e.Resolution ?? null,
    ActorID: e.ActorID ?? 0,
    At: e.At ?? '',
  };
}

function normalizeItem(raw: Partial<ReconciliationItem> | null | undefined): ReconciliationItem {
  const i = raw ?? {};
  return {
    Key: i.Key ?? '',
    Field: i.Field ?? '',
    Kind: i.Kind ?? '',
    LineKey: i.LineKey ?? null,
    SourceLineRef: i.SourceLineRef ?? null,
    Label: i.Label ?? '',
    POValue: i.POValue ?? null,
    SourceValue: i.SourceValue ?? null,
    Status: i.Status ?? 'unresolved',
    Resolution: i.Resolution ?? null,
    ActorID: i.ActorID ?? 0,
    UpdatedAt: i.UpdatedAt ?? '',
    History: (i.History ?? []).map(normalizeEvent),
    ...(i.HistoryCount != null && { HistoryCount: i.HistoryCount }),
    ...(i.EverAcknowledged != null && { EverAcknowledged: i.EverAcknowledged }),
  };
}

export function normalizeReconciliationSession(raw: Partial<ReconciliationSession> | null | undefined): ReconciliationSession {
  const s = raw ?? {};
  return {
    ID: s.ID ?? 0,
    PurchaseOrderID: s.PurchaseOrderID ?? 0,
    SourceQuotationID: s.SourceQuotationID ?? 0,
    SourceRevision: s.SourceRevision ?? 0,
    POVersion: s.POVersion ?? 0,
    Active: s.Active ?? false,
    ReadOnly: s.ReadOnly ?? false,
    CreatedBy: s.CreatedBy ?? 0,
    CreatedAt: s.CreatedAt ?? '',
    UpdatedAt: s.UpdatedAt ?? '',
    LineIdentities: (s.LineIdentities ?? []).map((identity) => ({
      Key: identity?.Key ?? '',
      ID: identity?.ID ?? null,
      Removed: identity?.Removed ?? false,
    })),
    Items: (s.Items ?? []).map(normalizeItem),
  };
}

export interface SessionOwner {
  orderId: number;
  sourceQuotationId: number;
  sourceRevision: number;
  poVersion: number;
}

export function emptyReconciliationSession(owner: SessionOwner): ReconciliationSession {
  return {
    ID: 0,
    PurchaseOrderID: owner.orderId,
    SourceQuotationID: owner.sourceQuotationId,
    SourceRevision: owner.sourceRevision,
    POVersion: owner.poVersion,
    Active: true,
    ReadOnly: false,
    CreatedBy: 0,
    CreatedAt: '',
    UpdatedAt: '',
    LineIdentities: [],
    Items: [],
  };
}

// ---------- Labels ----------

const resolutionLabels: Record<string, string> = {
  kept_po: 'Kept PO',
  used_quotation: 'Used Quotation',
  values_now_match: 'Values now match',
  acknowledged_missing: 'Acknowledged missing',
  acknowledged_extra: 'Acknowledged extra',
  match_corrected: 'Match corrected',
  line_removed: 'Line removed',
};

export function resolutionLabel(resolution: string | null | undefined): string {
  if (!resolution) return '';
  return resolutionLabels[resolution] ?? resolution;
}

const lineFieldWords: Record<LineField, string> = {
  description: 'description',
  uom: 'unit of measure',
  quantity: 'quantity',
  unitPrice: 'unit price',
  discount: 'discount',
};

export const headerFieldLabels: Record<HeaderFieldKey, string> = {
  'header:paymentTerms': 'Payment terms',
  'header:incoterms': 'Incoterms',
};

export function isHeaderFieldKey(key: string): key is HeaderFieldKey {
  return key === 'header:paymentTerms' || key === 'header:incoterms';
}

export const lineItemKey = (sessionKey: string, field: LineField) => `line:${sessionKey}:${field}`;
export const matchItemKey = (sessionKey: string) => `line:${sessionKey}:match`;
export const missingItemKey = (reference: string) => `source:${reference}:match`;

// ---------- Line identities ----------

export function sessionKeyForLine(
  identities: readonly ReconciliationIdentity[],
  line: Pick<ReconciliationLine, 'persistedId' | 'dtoAlias' | 'clientKey'>,
): string {
  const id = line.persistedId ?? 0;
  if (id > 0) {
    const byId = identities.find((identity) => identity.ID === id);
    if (byId) return byId.Key;
  }
  const alias = line.dtoAlias ?? '';
  const byKey = identities.find((identity) => (alias !== '' && identity.Key === alias) || identity.Key === line.clientKey);
  if (byKey) return byKey.Key;
  if (id > 0 && alias === '') return `id:${id}`;
  return alias !== '' ? alias : line.clientKey;
}

/** The session's view of editor lines; the stored client key is the line's alias. */
export function reconciliationLinesFromEditor(
  lines: readonly {
    clientKey: string;
    persistedId?: number;
    persistedClientKey: string | null;
    quotationItemNo: number | null;
    quotationSubNo: number | null;
    description: string;
    uom: string;
    quantity: string;
    unitPrice: string;
    discountEnabled: boolean;
    discountPercent: string;
  }[],
): ReconciliationLine[] {
  return lines.map((line, i) => ({
    clientKey: line.clientKey,
    persistedId: line.persistedId ?? null,
    dtoAlias: line.persistedClientKey,
    displayNumber: i + 1,
    quotationItemNo: line.quotationItemNo,
    quotationSubNo: line.quotationSubNo,
    values: {
      description: line.description,
      uom: line.uom,
      quantity: line.quantity,
      unitPrice: line.unitPrice,
      discountEnabled: line.discountEnabled,
      discountPercent: line.discountPercent,
    },
  }));
}

// ---------- Matching lines to the source ----------

export const sourceReference = (line: SourceLine) => quotationLineLabel(line.QuotationItemNo, line.QuotationSubNo);

function lineReference(line: Pick<ReconciliationLine, 'quotationItemNo' | 'quotationSubNo'>): string | null {
  if (line.quotationItemNo === null || line.quotationItemNo === undefined) return null;
  return quotationLineLabel(line.quotationItemNo, line.quotationSubNo);
}

export interface LineMatching<L> {
  matched: { line: L; reference: string; source: SourceLine }[];
  extra: L[];
  unknown: { line: L; reference: string }[];
  /** References claimed by more than one line; those lines stay in `matched`. */
  duplicates: Set<string>;
  missing: { reference: string; source: SourceLine }[];
}

export function matchLinesToSource<L extends Pick<ReconciliationLine, 'quotationItemNo' | 'quotationSubNo'>>(
  lines: readonly L[],
  sourceLines: readonly SourceLine[],
): LineMatching<L> {
  const byReference = new Map<string, SourceLine>();
  for (const source of sourceLines) byReference.set(sourceReference(source), source);
  const result: LineMatching<L> = { matched: [], extra: [], unknown: [], duplicates: new Set(), missing: [] };
  const claims = new Map<string, number>();
  for (const line of lines) {
    const reference = lineReference(line);
    if (reference === null) {
      result.extra.push(line);
      continue;
    }
    const source = byReference.get(reference);
    if (!source) {
      result.unknown.push({ line, reference });
      continue;
    }
    result.matched.push({ line, reference, source });
    claims.set(reference, (claims.get(reference) ?? 0) + 1);
  }
  for (const [reference, count] of claims) if (count > 1) result.duplicates.add(reference);
  for (const [reference, source] of byReference) if (!claims.has(reference)) result.missing.push({ reference, source });
  return result;
}

// ---------- Values ----------

/** Same type and, for objects, every member present on either side identical. */
export function reconciliationValuesEqual(a: unknown, b: unknown): boolean {
  if (a === null || a === undefined || b === null || b === undefined) return (a ?? null) === (b ?? null);
  if (typeof a !== typeof b) return false;
  if (typeof a === 'object') {
    const x = a as Record<string, unknown>;
    const y = b as Record<string, unknown>;
    const keys = new Set([...Object.keys(x), ...Object.keys(y)]);
    for (const key of keys) if (x[key] !== y[key]) return false;
    return true;
  }
  return a === b;
}

function sourceLineValue(source: SourceLine, field: LineField): unknown {
  switch (field) {
    case 'description':
      return trimUnicodeSpace(source.Description ?? '');
    case 'uom':
      return trimUnicodeSpace(source.UoM ?? '');
    case 'quantity':
      return source.QuantityScaled;
    case 'unitPrice':
      return source.UnitPriceMinor;
    case 'discount':
      return { Enabled: source.DiscountEnabled, Percent: source.DiscountEnabled ? source.DiscountPercent : 0 };
  }
}

export type EnteredLineValue = string | { enabled: boolean; percent: string };

/** The entered text as the value the service stores, or the sentence that refuses it. */
export function parseEnteredLineValue(
  field: LineField,
  entered: EnteredLineValue,
  currency: CurrencyRow,
): { value: unknown; error: string | null } {
  const text = typeof entered === 'string' ? entered : '';
  switch (field) {
    case 'description':
    case 'uom':
      return { value: trimUnicodeSpace(text), error: null };
    case 'quantity': {
      const scaled = parseQuantityScaled(text);
      if (scaled !== null) return { value: scaled, error: null };
      return { value: null, error: isAmbiguousQuantity(text) ? `Quantity ${ambiguousQuantityHint}` : 'Quantity must be greater than zero.' };
    }
    case 'unitPrice': {
      const minor = parseLinePrice(currency, text);
      return minor === null ? { value: null, error: 'Unit price must be a valid amount.' } : { value: minor, error: null };
    }
    case 'discount': {
      const pair = typeof entered === 'string' ? { enabled: true, percent: entered } : entered;
      const percent = parseDiscountPercent(pair.percent);
      if (percent === null || !Number.isInteger(percent) || percent < 0 || percent > 100) {
        return { value: null, error: 'Discount must be between 0 and 100.' };
      }
      return { value: { Enabled: pair.enabled, Percent: pair.enabled ? percent : 0 }, error: null };
    }
  }
}

// ---------- Item changes ----------

function eventOf(item: ReconciliationItem): ReconciliationEvent {
  return {
    Kind: item.Kind,
    SourceLineRef: item.SourceLineRef ?? null,
    POValue: item.POValue ?? null,
    SourceValue: item.SourceValue ?? null,
    Status: item.Status,
    Resolution: item.Resolution ?? null,
    ActorID: item.ActorID,
    At: item.UpdatedAt,
  };
}

interface Stamp {
  actor: ReconciliationActor;
  now: string;
}

function resolve(item: ReconciliationItem, resolution: ReconciliationResolution, stamp: Stamp, patch: Partial<ReconciliationItem> = {}): ReconciliationItem {
  const next: ReconciliationItem = {
    ...item,
    ...patch,
    Status: 'resolved',
    Resolution: resolution,
    ActorID: stamp.actor.id,
    UpdatedAt: stamp.now,
  };
  return { ...next, History: [...item.History, eventOf(next)] };
}

function reopen(item: ReconciliationItem, stamp: Stamp, patch: Partial<ReconciliationItem>, withEvent: boolean): ReconciliationItem {
  const next: ReconciliationItem = {
    ...item,
    ...patch,
    Status: 'unresolved',
    Resolution: null,
    ActorID: stamp.actor.id,
    UpdatedAt: stamp.now,
  };
  return withEvent ? { ...next, History: [...item.History, eventOf(next)] } : next;
}

function newItem(fields: Pick<ReconciliationItem, 'Key' | 'Field' | 'Kind' | 'Label'> & Partial<ReconciliationItem>, stamp: Stamp): ReconciliationItem {
  return {
    LineKey: null,
    SourceLineRef: null,
    POValue: null,
    SourceValue: null,
    ...fields,
    Status: 'unresolved',
    Resolution: null,
    ActorID: stamp.actor.id,
    UpdatedAt: stamp.now,
    History: [],
  };
}

const isResolved = (item: ReconciliationItem) => item.Status === 'resolved';

// ---------- Keeping the structure in step ----------

export interface SyncArgs extends SessionOwner {
  lines: readonly ReconciliationLine[];
  sourceLines: readonly SourceLine[];
  actor: ReconciliationActor;
  now: string;
}

const extraLabel = (n: number) => `Extra line · Line ${n}`;
const unknownLabel = (reference: string) => `Unknown reference · ${reference}`;
const duplicateLabel = (reference: string) => `Duplicate match · Quotation ${reference}`;
const missingLabel = (reference: string) => `Missing line · Quotation ${reference}`;

/** The session brought in step with the lines; the same object when nothing changed. */
export function syncReconciliationSession(session: ReconciliationSession | null, args: SyncArgs): ReconciliationSession | null {
  const base = session ?? emptyReconciliationSession(args);
  const stamp: Stamp = { actor: args.actor, now: args.now };
  const keyOf = new Map<ReconciliationLine, string>();
  for (const line of args.lines) keyOf.set(line, sessionKeyForLine(base.LineIdentities, line));

  // Identities: the current lines in order, then earlier keys that no longer have a line.
  const current = new Set(keyOf.values());
  const identities: ReconciliationIdentity[] = args.lines.map((line) => ({
    Key: keyOf.get(line)!,
    ID: (line.persistedId ?? 0) > 0 ? line.persistedId! : null,
    Removed: false,
  }));
  for (const identity of base.LineIdentities) {
    if (current.has(identity.Key)) continue;
    identities.push(identity.Removed ? identity : { ...identity, Removed: true });
  }
  const sameIdentities = JSON.stringify(identities) === JSON.stringify(base.LineIdentities);

  const items = [...base.Items];
  const at = (key: string) => items.findIndex((item) => item.Key === key);
  const put = (item: ReconciliationItem) => {
    const i = at(item.Key);
    if (i >= 0) items[i] = item;
    else items.push(item);
  };

  // Items of removed lines.
  const removed = new Set(identities.filter((identity) => identity.Removed).map((identity) => identity.Key));
  items.forEach((item, i) => {
    const lineKey = item.LineKey ?? lineKeyFromItemKey(item.Key);
    if (lineKey !== null && removed.has(lineKey) && item.Resolution !== 'line_removed') items[i] = resolve(item, 'line_removed', stamp);
  });

  const matching = matchLinesToSource(args.lines, args.sourceLines);

  // Omissions.
  const claimed = new Set(matching.matched.map((m) => m.reference));
  for (const { reference } of matching.missing) {
    const i = at(missingItemKey(reference));
    if (i < 0) {
      put(
        newItem(
          { Key: missingItemKey(reference), Field: 'source:match', Kind: 'missing_line', Label: missingLabel(reference), SourceLineRef: reference, SourceValue: reference },
          stamp,
        ),
      );
    } else if (items[i].Kind === 'missing_line' && items[i].Resolution === 'match_corrected') {
      // The line that answered it was changed or removed again: the omission is open once more.
      items[i] = reopen(items[i], stamp, {}, true);
    }
  }
  items.forEach((item, i) => {
    if (item.Kind !== 'missing_line' || item.Resolution === 'match_corrected') return;
    const reference = item.SourceLineRef ?? '';
    if (claimed.has(reference)) items[i] = resolve(item, 'match_corrected', stamp);
  });

  // Extra lines.
  for (const line of matching.extra) {
    const key = matchItemKey(keyOf.get(line)!);
    const i = at(key);
    if (i < 0) {
      put(newItem({ Key: key, Field: 'line:match', Kind: 'extra_line', Label: extraLabel(line.displayNumber), LineKey: keyOf.get(line)! }, stamp));
      continue;
    }
    const item = items[i];
    if (item.Kind === 'extra_line' && (item.POValue !== null || item.Resolution === 'match_corrected')) {
      items[i] = reopen(item, stamp, { POValue: null, Label: extraLabel(line.displayNumber) }, true);
    }
  }

  // Unknown references.
  for (const { line, reference } of matching.unknown) {
    const key = matchItemKey(keyOf.get(line)!);
    const i = at(key);
    if (i < 0) {
      put(newItem({ Key: key, Field: 'line:match', Kind: 'extra_line', Label: unknownLabel(reference), LineKey: keyOf.get(line)!, POValue: reference }, stamp));
      continue;
    }
    const item = items[i];
    if (item.Kind === 'extra_line' && (item.POValue !== reference || item.Status !== 'unresolved')) {
      items[i] = reopen(item, stamp, { POValue: reference, Label: unknownLabel(reference) }, true);
    }
  }

  // Matched lines.
  for (const { line, reference } of matching.matched) {
    const key = matchItemKey(keyOf.get(line)!);
    const i = at(key);
    if (!matching.duplicates.has(reference)) {
      if (i < 0) continue;
      const item = items[i];
      if (item.Kind === 'extra_line' && item.Resolution !== 'match_corrected') items[i] = resolve(item, 'match_corrected', stamp, { POValue: null });
      else if (item.Kind === 'duplicate_match' && item.Status === 'unresolved') items[i] = resolve(item, 'match_corrected', stamp);
      continue;
    }
    const duplicate = { Kind: 'duplicate_match', SourceLineRef: reference, POValue: reference, Label: duplicateLabel(reference) };
    if (i < 0) {
      put(newItem({ Key: key, Field: 'line:match', LineKey: keyOf.get(line)!, ...duplicate }, stamp));
      continue;
    }
    const item = items[i];
    if (item.Kind === 'duplicate_match' && isResolved(item) && item.Resolution !== 'match_corrected') items[i] = reopen(item, stamp, {}, false);
    else if (item.Kind === 'extra_line') items[i] = reopen(item, stamp, duplicate, true);
  }

  // Duplicates that are no longer duplicates.
  items.forEach((item, i) => {
    if (item.Kind === 'duplicate_match' && item.Status === 'unresolved' && !matching.duplicates.has(item.SourceLineRef ?? '')) {
      items[i] = resolve(item, 'match_corrected', stamp);
    }
  });

  const sameItems = JSON.stringify(items) === JSON.stringify(base.Items);
  if (sameIdentities && sameItems) return session;
  return { ...base, LineIdentities: sameIdentities ? base.LineIdentities : identities, Items: sameItems ? base.Items : items };
}

function lineKeyFromItemKey(key: string): string | null {
  if (!key.startsWith('line:')) return null;
  const end = key.lastIndexOf(':');
  return end > 5 ? key.slice(5, end) : null;
}

// ---------- Recording a value when a field is left ----------

interface CommitArgs {
  existing: ReconciliationItem | null;
  entered: unknown;
  sourceValue: unknown;
  autoKeep: boolean;
  stamp: Stamp;
  /** The item's identity and label as they are now. */
  fields: Pick<ReconciliationItem, 'Key' | 'Field' | 'Label' | 'LineKey' | 'SourceLineRef'>;
  /** A line's item with the same entered value stays as it is even when resolved. */
  keepSameEntered: boolean;
}

function commitValue(a: CommitArgs): CommitOutcome {
  const { existing, entered, sourceValue, stamp, fields } = a;
  const values = { POValue: entered, SourceValue: sourceValue };
  const sameEntered = existing !== null && reconciliationValuesEqual(existing.POValue, entered);
  let item: ReconciliationItem | null = existing;
  let changed = false;
  let notice: CommitOutcome['notice'] = null;

  if (reconciliationValuesEqual(entered, sourceValue)) {
    notice = 'matched';
    if (existing !== null && !(isResolved(existing) && sameEntered)) {
      item = resolve(existing, 'values_now_match', stamp, { ...fields, ...values });
      changed = true;
    }
  } else if (existing === null) {
    item = newItem({ ...fields, Kind: 'difference', ...values }, stamp);
    changed = true;
  } else if (!(sameEntered && (a.keepSameEntered || existing.Status === 'unresolved'))) {
    item = reopen(existing, stamp, { ...fields, ...values }, false);
    changed = true;
  }

  if (a.autoKeep && item !== null && item.Status === 'unresolved') item = resolve(item, 'kept_po', stamp);
  return { notice, item, itemChanged: changed, validationError: null };
}

export interface HeaderCommitArgs {
  key: HeaderFieldKey;
  entered: string;
  sourceValue: string;
  autoKeep: boolean;
  actor: ReconciliationActor;
  now: string;
}

export function commitHeaderValue(session: ReconciliationSession | null, args: HeaderCommitArgs): CommitOutcome {
  const existing = session?.Items.find((item) => item.Key === args.key) ?? null;
  return commitValue({
    existing,
    entered: trimUnicodeSpace(args.entered),
    sourceValue: trimUnicodeSpace(args.sourceValue),
    autoKeep: args.autoKeep,
    stamp: { actor: args.actor, now: args.now },
    fields: { Key: args.key, Field: args.key, Label: headerFieldLabels[args.key], LineKey: null, SourceLineRef: null },
    keepSameEntered: false,
  });
}

export interface LineCommitArgs {
  line: ReconciliationLine;
  field: LineField;
  /** The entered value; the line's current value when absent. */
  entered?: EnteredLineValue;
  sourceLines: readonly SourceLine[];
  currency: CurrencyRow;
  autoKeep: boolean;
  actor: ReconciliationActor;
  now: string;
}

export function currentLineValue(line: ReconciliationLine, field: LineField): EnteredLineValue {
  if (field === 'discount') return { enabled: line.values.discountEnabled, percent: line.values.discountPercent };
  return line.values[field];
}

export function commitLineValue(session: ReconciliationSession | null, args: LineCommitArgs): CommitOutcome {
  const { line, field } = args;
  const sessionKey = sessionKeyForLine(session?.LineIdentities ?? [], line);
  const parsed = parseEnteredLineValue(field, args.entered ?? currentLineValue(line, field), args.currency);
  if (parsed.error !== null) return { notice: null, item: null, itemChanged: false, validationError: parsed.error };
  const reference = lineReference(line);
  const source = reference === null ? undefined : args.sourceLines.find((s) => sourceReference(s) === reference);
  if (!source) return { notice: null, item: null, itemChanged: false, validationError: null };

  const key = lineItemKey(sessionKey, field);
  const existing = session?.Items.find((item) => item.Key === key) ?? null;
  return commitValue({
    existing,
    entered: parsed.value,
    sourceValue: sourceLineValue(source, field),
    autoKeep: args.autoKeep,
    stamp: { actor: args.actor, now: args.now },
    fields: { Key: key, Field: `line:${field}`, Label: `Line ${line.displayNumber} ${lineFieldWords[field]}`, LineKey: sessionKey, SourceLineRef: reference },
    keepSameEntered: true,
  });
}

/** The session with the item put in place of the one with its key, or added at the end. */
export function withItem(session: ReconciliationSession, item: ReconciliationItem): ReconciliationSession {
  const i = session.Items.findIndex((existing) => existing.Key === item.Key);
  const items = [...session.Items];
  if (i >= 0) items[i] = item;
  else items.push(item);
  return { ...session, Items: items };
}

// ---------- Acknowledging ----------

/**
 * Whether the extra line was acknowledged at some time. An item read from the service carries only
 * its newest events, so an acknowledgement older than them is known from `EverAcknowledged`, which
 * the service answers over the whole history; the events cover what this page added since.
 */
export const hasAcknowledgedExtra = (item: ReconciliationItem) =>
  item.EverAcknowledged === true || (item.History ?? []).some((event) => event.Resolution === 'acknowledged_extra');

/** The session after acknowledging an omission or extra line; the same object when nothing changed. */
export function acknowledgeReconciliationItem(
  session: ReconciliationSession,
  itemKey: string,
  kind: 'missing' | 'extra',
  actor: ReconciliationActor,
  now: string,
): ReconciliationSession {
  const item = session.Items.find((existing) => existing.Key === itemKey);
  if (!item || isResolved(item)) return session;
  const stamp = { actor, now };
  if (kind === 'extra' && item.Kind === 'extra_line' && item.POValue !== null) {
    // An unknown reference stays open until the match is corrected; the acknowledgement is only noted.
    if (hasAcknowledgedExtra(item)) return session;
    const noted = { ...item, ActorID: actor.id, UpdatedAt: now };
    return withItem(session, { ...noted, History: [...item.History, { ...eventOf(noted), Resolution: 'acknowledged_extra' }] });
  }
  return withItem(session, resolve(item, kind === 'missing' ? 'acknowledged_missing' : 'acknowledged_extra', stamp));
}

// ---------- Order and blockers ----------

export function orderReconciliationItems(items: readonly ReconciliationItem[], filter: ItemFilter = 'all'): ReconciliationItem[] {
  const latestFirst = (a: ReconciliationItem, b: ReconciliationItem) => {
    const x = a.UpdatedAt ?? '';
    const y = b.UpdatedAt ?? '';
    return x < y ? 1 : x > y ? -1 : 0;
  };
  const unresolved = filter === 'resolved' ? [] : items.filter((item) => !isResolved(item)).sort(latestFirst);
  const resolved = filter === 'unresolved' ? [] : items.filter(isResolved).sort(latestFirst);
  return [...unresolved, ...resolved];
}

export function reconciliationBlockers(
  session: ReconciliationSession | null,
  lines: readonly ReconciliationLine[],
  sourceLines: readonly SourceLine[] | null,
): ReconciliationBlocker[] {
  const open = orderReconciliationItems(session?.Items ?? [], 'unresolved');
  const blockers = open.map((item) => ({ kind: item.Kind, label: item.Label }));
  if (session === null || sourceLines === null) return blockers;

  const byKey = new Map(session.Items.map((item) => [item.Key, item]));
  const openKey = (key: string) => byKey.get(key)?.Status === 'unresolved';
  const matching = matchLinesToSource(lines, sourceLines);
  const keyOf = (line: ReconciliationLine) => sessionKeyForLine(session.LineIdentities, line);

  for (const { reference } of matching.missing) {
    const acknowledged = session.Items.some((item) => item.Kind === 'missing_line' && isResolved(item) && item.SourceLineRef === reference);
    if (!acknowledged && !openKey(missingItemKey(reference))) {
      blockers.push({ kind: 'missing_line', label: `Quotation line ${reference} is not on this purchase order` });
    }
  }
  for (const line of matching.extra) {
    const item = byKey.get(matchItemKey(keyOf(line)));
    const acknowledged = item !== undefined && item.Kind === 'extra_line' && (isResolved(item) || hasAcknowledgedExtra(item));
    if (!acknowledged && !openKey(matchItemKey(keyOf(line)))) blockers.push({ kind: 'extra_line', label: extraLabel(line.displayNumber) });
  }
  for (const reference of matching.duplicates) {
    const covered = session.Items.some((item) => item.Kind === 'duplicate_match' && item.Status === 'unresolved' && item.SourceLineRef === reference);
    if (!covered) blockers.push({ kind: 'duplicate_match', label: duplicateLabel(reference) });
  }
  for (const { line, reference } of matching.unknown) {
    if (!openKey(matchItemKey(keyOf(line)))) blockers.push({ kind: 'extra_line', label: unknownLabel(reference) });
  }
  return blockers;
}
