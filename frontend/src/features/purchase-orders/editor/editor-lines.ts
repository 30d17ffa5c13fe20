// The editor keeps a flat list of lines; the grid shows items with sub-items. Lines
// that share a group key are one split line on screen, and every grid gesture is
// turned back into a change of the flat list here.
import type { backend } from '../../../bindings/models';
import { formatMoney, type CurrencyRow } from '../../../lib/money';
import { percentLabel, type EditorItem, type EditorSubItem } from '../../quotation';
import { blankLine, type PurchaseOrderEditorLine } from './editor-state';
import { parseLinePrice, trimUnicodeSpace } from '../numbers';
import { linesFromQuotationItem, quotationItemCovered, type QuotationItem } from './quotation-items';
import { quotationLineLabel, sourceLineLabel } from '../comparison';
import { countText } from '../../../lib/count';

export interface EditorLineGroup {
  /** The key of the group's first line; the grid item's key. */
  key: number;
  groupKey: string;
  parentDescription: string;
  lines: PurchaseOrderEditorLine[];
}

const hasNumber = (n: number | null | undefined): n is number => n !== null && n !== undefined;

/** The group a line belongs to: its own key, else the quotation item whose sub-item it answers, else none. */
export function lineGroupKey(line: Pick<PurchaseOrderEditorLine, 'groupKey' | 'quotationItemNo' | 'quotationSubNo'>): string {
  if (line.groupKey !== '') return line.groupKey;
  if (hasNumber(line.quotationItemNo) && hasNumber(line.quotationSubNo)) return `q:${line.quotationItemNo}`;
  return '';
}

export function newGroupKey(): string {
  try {
    const uuid = globalThis.crypto?.randomUUID?.();
    if (typeof uuid === 'string') return 'g:' + uuid;
  } catch {
    // Without a secure source the local form is unique enough within one editor.
  }
  return 'g:' + Date.now().toString(36) + '-' + Math.floor(Math.random() * 4294967295).toString(36);
}

export function groupEditorLines(lines: readonly PurchaseOrderEditorLine[]): EditorLineGroup[] {
  const groups: EditorLineGroup[] = [];
  const byKey = new Map<string, EditorLineGroup>();
  for (const line of lines) {
    const groupKey = lineGroupKey(line);
    if (groupKey === '') {
      groups.push({ key: line.key, groupKey: '', parentDescription: '', lines: [line] });
      continue;
    }
    const group = byKey.get(groupKey);
    if (group) {
      group.lines.push(line);
      continue;
    }
    const fresh = { key: line.key, groupKey, parentDescription: line.parentDescription, lines: [line] };
    byKey.set(groupKey, fresh);
    groups.push(fresh);
  }
  return groups;
}

export function lineGroupTitle(group: EditorLineGroup): string {
  const title = trimUnicodeSpace(group.parentDescription);
  if (title !== '') return title;
  const itemNo = group.lines[0]?.quotationItemNo;
  if (hasNumber(itemNo)) return `Quotation item ${itemNo}`;
  return 'Split line';
}

/** The grid carries prices as minor-unit digits; a blank or unreadable price shows as empty. */
function priceDigits(currency: CurrencyRow, text: string): string {
  if (text.trim() === '') return '';
  const minor = parseLinePrice(currency, text);
  return minor === null ? '' : String(minor);
}

/** Minor-unit digits from the grid back to the editor's price text. */
export function gridPriceText(currency: CurrencyRow, digits: string): string {
  const s = digits.trim();
  if (!/^[0-9]+$/.test(s)) return '';
  return formatMoney(currency, BigInt(s));
}

export function groupsToGridItems(groups: readonly EditorLineGroup[], currency: CurrencyRow): EditorItem[] {
  return groups.map((group): EditorItem => {
    const first = group.lines[0];
    if (group.groupKey === '') {
      return {
        key: group.key,
        description: first.description,
        bullets: [...first.descriptionLines],
        qty: first.quantity,
        uom: first.uom,
        unitPrice: priceDigits(currency, first.unitPrice),
        marginEnabled: false,
        marginPercent: '0',
        discountEnabled: first.discountEnabled,
        discountPercent: first.discountPercent,
        subItems: [],
        showSubPrices: true,
      };
    }
    return {
      key: group.key,
      description: lineGroupTitle(group),
      bullets: [],
      qty: '1',
      uom: first.uom,
      unitPrice: '',
      marginEnabled: false,
      marginPercent: '0',
      discountEnabled: false,
      discountPercent: '0',
      subItems: group.lines.map(
        (line): EditorSubItem => ({
          id: line.key,
          description: line.description,
          qty: line.quantity,
          uom: line.uom,
          unitCost: priceDigits(currency, line.unitPrice),
          marginEnabled: false,
          marginPercent: '0',
          discountEnabled: line.discountEnabled,
          discountPercent: line.discountPercent,
          bullets: [...line.descriptionLines],
        }),
      ),
      showSubPrices: true,
    };
  });
}

const update = (lines: readonly PurchaseOrderEditorLine[], key: number, patch: Partial<PurchaseOrderEditorLine>) =>
  lines.map((l) => (l.key === key ? { ...l, ...patch, key: l.key } : l));

/** A grid field of a plain line; a value of the wrong type, or another field, changes nothing. */
export function patchGridLine(
  lines: readonly PurchaseOrderEditorLine[],
  key: number,
  field: string,
  value: unknown,
  currency: CurrencyRow,
): readonly PurchaseOrderEditorLine[] {
  const text = typeof value === 'string' ? value : null;
  switch (field) {
    case 'description':
      return text === null ? lines : update(lines, key, { description: text });
    case 'bullets':
      return Array.isArray(value) && value.every((v) => typeof v === 'string') ? update(lines, key, { descriptionLines: [...value] }) : lines;
    case 'qty':
      return text === null ? lines : update(lines, key, { quantity: text });
    case 'uom':
      return text === null ? lines : update(lines, key, { uom: text });
    case 'unitPrice':
      return text === null ? lines : update(lines, key, { unitPrice: gridPriceText(currency, text) });
    case 'discountEnabled':
      return typeof value === 'boolean' ? update(lines, key, { discountEnabled: value }) : lines;
    case 'discountPercent':
      return text === null ? lines : update(lines, key, { discountPercent: text });
    default:
      return lines;
  }
}

export function renameLineGroup(lines: readonly PurchaseOrderEditorLine[], groupKey: string, title: string): PurchaseOrderEditorLine[] {
  // The explicit key keeps the group together even after its quotation numbers are cleared.
  return lines.map((l) => (lineGroupKey(l) === groupKey ? { ...l, groupKey, parentDescription: title } : l));
}

export function removeLineOrGroup(lines: readonly PurchaseOrderEditorLine[], groupKey: string, key: number): PurchaseOrderEditorLine[] {
  if (groupKey === '') return lines.filter((l) => l.key !== key);
  return lines.filter((l) => lineGroupKey(l) !== groupKey);
}

export function patchGroupLine(
  lines: readonly PurchaseOrderEditorLine[],
  key: number,
  patch: Partial<EditorSubItem>,
  currency: CurrencyRow,
): PurchaseOrderEditorLine[] {
  const next: Partial<PurchaseOrderEditorLine> = {};
  if (typeof patch.description === 'string') next.description = patch.description;
  if (typeof patch.qty === 'string') next.quantity = patch.qty;
  if (typeof patch.uom === 'string') next.uom = patch.uom;
  if (typeof patch.unitCost === 'string') next.unitPrice = gridPriceText(currency, patch.unitCost);
  if (typeof patch.discountEnabled === 'boolean') next.discountEnabled = patch.discountEnabled;
  if (typeof patch.discountPercent === 'string') next.discountPercent = patch.discountPercent;
  if (Array.isArray(patch.bullets)) next.descriptionLines = [...patch.bullets];
  return update(lines, key, next);
}

export function moveGroupLine(lines: readonly PurchaseOrderEditorLine[], groupKey: string, key: number, delta: number): readonly PurchaseOrderEditorLine[] {
  const members = lines.map((l, i) => [l, i] as const).filter(([l]) => lineGroupKey(l) === groupKey);
  const at = members.findIndex(([l]) => l.key === key);
  const to = at + delta;
  if (at < 0 || to < 0 || to >= members.length) return lines;
  const next = [...lines];
  const a = members[at][1];
  const b = members[to][1];
  [next[a], next[b]] = [next[b], next[a]];
  return next;
}

export function splitLineIntoGroup(
  lines: readonly PurchaseOrderEditorLine[],
  key: number,
  groupKey: string,
  newLine: PurchaseOrderEditorLine,
): readonly PurchaseOrderEditorLine[] {
  const at = lines.findIndex((l) => l.key === key);
  if (at < 0) return lines;
  const title = lines[at].description;
  const next = [...lines];
  next[at] = { ...lines[at], groupKey, parentDescription: title };
  next.splice(at + 1, 0, { ...newLine, groupKey, parentDescription: title });
  return next;
}

export function appendGroupLine(lines: readonly PurchaseOrderEditorLine[], groupKey: string, newLine: PurchaseOrderEditorLine): readonly PurchaseOrderEditorLine[] {
  let last = -1;
  lines.forEach((l, i) => {
    if (lineGroupKey(l) === groupKey) last = i;
  });
  if (last < 0) return lines;
  const next = [...lines];
  next.splice(last + 1, 0, { ...newLine, groupKey, parentDescription: lines[last].parentDescription });
  return next;
}

export function newEditorLine(key: number, uom: string): PurchaseOrderEditorLine {
  return blankLine(key, uom);
}

/** The key a line gets when it is split: its quotation item's when no group uses that yet. */
export function splitGroupKeyFor(lines: readonly PurchaseOrderEditorLine[], line: PurchaseOrderEditorLine): string {
  if (hasNumber(line.quotationItemNo)) {
    const candidate = `q:${line.quotationItemNo}`;
    if (!lines.some((l) => l.key !== line.key && lineGroupKey(l) === candidate)) return candidate;
  }
  return newGroupKey();
}

// ---------- Quotation items offered beside the lines ----------

export interface OfferedQuotationItems {
  /** By the grid key of the group the item shows under. */
  attached: Map<number, QuotationItem>;
  unmatched: QuotationItem[];
}

function groupItemNo(group: EditorLineGroup): number | null {
  const m = /^q:(\d+)$/.exec(group.groupKey);
  if (m) return Number(m[1]);
  const first = group.lines[0]?.quotationItemNo;
  return hasNumber(first) ? first : null;
}

export function offeredQuotationItems(
  groups: readonly EditorLineGroup[],
  items: readonly QuotationItem[],
  lines: readonly PurchaseOrderEditorLine[],
  ignored: ReadonlySet<number>,
  currency: CurrencyRow,
): OfferedQuotationItems {
  const byNo = new Map(items.map((item) => [item.itemNo, item]));
  const attached = new Map<number, QuotationItem>();
  const seen = new Set<number>();
  for (const group of groups) {
    const itemNo = groupItemNo(group);
    if (itemNo === null || seen.has(itemNo)) continue;
    seen.add(itemNo);
    const item = byNo.get(itemNo);
    if (!item || ignored.has(itemNo) || quotationItemCovered(item, lines, currency)) continue;
    attached.set(group.key, item);
  }
  const attachedNos = new Set([...attached.values()].map((i) => i.itemNo));
  const unmatched = items.filter(
    (item) => !ignored.has(item.itemNo) && !attachedNos.has(item.itemNo) && !lines.some((l) => l.quotationItemNo === item.itemNo),
  );
  return { attached, unmatched };
}

/** Where the lines of a used item go: over a whole split line, over one line, or at the end. */
export type ItemTarget = { groupKey: string } | { lineKey: number } | null;

export function firstFreeLineKey(lines: readonly PurchaseOrderEditorLine[], nextKey: number): number {
  return Math.max(nextKey, lines.reduce((m, l) => Math.max(m, l.key + 1), 0), 1);
}

export function placeQuotationItem(
  lines: readonly PurchaseOrderEditorLine[],
  item: QuotationItem,
  target: ItemTarget,
  firstKey: number,
  currency: CurrencyRow,
): PurchaseOrderEditorLine[] {
  const fresh = linesFromQuotationItem(item, currency, firstKey);
  let at = -1;
  let kept: PurchaseOrderEditorLine[] = [...lines];
  if (target && 'groupKey' in target && target.groupKey !== '') {
    at = lines.findIndex((l) => lineGroupKey(l) === target.groupKey);
    kept = lines.filter((l) => lineGroupKey(l) !== target.groupKey);
  } else if (target && 'lineKey' in target) {
    at = lines.findIndex((l) => l.key === target.lineKey);
    kept = lines.filter((l) => l.key !== target.lineKey);
  }
  if (at < 0) return [...lines, ...fresh];
  kept.splice(at, 0, ...fresh);
  return kept;
}

/** "Use all": every attached item at its own group, then every unmatched one appended, keys counting on. */
export function applyAllQuotationItems(
  lines: readonly PurchaseOrderEditorLine[],
  groups: readonly EditorLineGroup[],
  offered: OfferedQuotationItems,
  nextKey: number,
  currency: CurrencyRow,
): PurchaseOrderEditorLine[] {
  let out = [...lines];
  let key = firstFreeLineKey(lines, nextKey);
  const place = (item: QuotationItem, target: ItemTarget) => {
    out = placeQuotationItem(out, item, target, key, currency);
    key += Math.max(1, item.subItems.length);
  };
  for (const group of groups) {
    const item = offered.attached.get(group.key);
    if (item) place(item, targetOfGroup(group));
  }
  for (const item of offered.unmatched) place(item, null);
  return out;
}

export function targetOfGroup(group: EditorLineGroup): ItemTarget {
  return group.groupKey !== '' ? { groupKey: group.groupKey } : { lineKey: group.key };
}

// ---------- Texts and options ----------

const count = (n: number, one: string, many: string) => `${countText(n)} ${n === 1 ? one : many}`;

export function lineCountHint(lineCount: number, subItemCount: number, offeredCount: number | null): string {
  let text = count(lineCount, 'line', 'lines');
  if (subItemCount > 0) text += ` · ${count(subItemCount, 'sub-item', 'sub-items')}`;
  if (offeredCount !== null && offeredCount > 0) text += ` · ${count(offeredCount, 'quotation item', 'quotation items')} available`;
  return text;
}

export function ppnRowLabel(ppnBps: number): string {
  return `PPN (${percentLabel(ppnBps)})`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** 2026-01-05 → 5 Jan 2026; an empty text is a dash and anything else stays as written. */
export function formatOrderDate(text: string | null | undefined): string {
  const s = (text ?? '').trim();
  if (s === '') return '—';
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(s);
  if (!m) return s;
  const date = new Date(Date.UTC(2000, Number(m[2]) - 1, Number(m[3])));
  date.setUTCFullYear(Number(m[1]));
  if (Number.isNaN(date.getTime())) return s;
  return `${date.getUTCDate()} ${MONTHS[date.getUTCMonth()]} ${date.getUTCFullYear()}`;
}

export type HeaderQuoteMode = 'used' | 'original' | 'available';

/** How a header field stands against the quotation's value; null when the quotation has none. */
export function headerQuoteMode(
  key: string,
  typed: string,
  quotation: string | null | undefined,
  used: ReadonlySet<string>,
  original: ReadonlySet<string>,
): HeaderQuoteMode | null {
  if (quotation === null || quotation === undefined || trimUnicodeSpace(quotation) === '') return null;
  if (used.has(key)) return 'used';
  if (original.has(key)) return 'original';
  return trimUnicodeSpace(typed) === trimUnicodeSpace(quotation) ? 'used' : 'available';
}

export interface MatchOption {
  value: string;
  label: string;
}

export function quotationMatchOptions(
  sourceLines: readonly backend.PurchaseOrderSourceLineDTO[],
  lines: readonly Pick<PurchaseOrderEditorLine, 'quotationItemNo' | 'quotationSubNo'>[],
): MatchOption[] {
  const options: MatchOption[] = [{ value: '', label: 'Extra line (no quotation match)' }];
  const known = new Set<string>();
  for (const source of sourceLines) {
    const ref = quotationLineLabel(source.QuotationItemNo, source.QuotationSubNo);
    known.add(ref);
    known.add(sourceLineLabel(source));
    options.push({ value: ref, label: `Quotation item ${ref} · ${source.Description ?? ''}` });
  }
  for (const line of lines) {
    if (!hasNumber(line.quotationItemNo)) continue;
    const ref = quotationLineLabel(line.quotationItemNo, line.quotationSubNo);
    if (known.has(ref)) continue;
    known.add(ref);
    options.push({ value: ref, label: `Quotation item ${ref} (not in source)` });
  }
  return options;
}

/** A match value "a" or "a.b" as numbers; null for a value whose item part is not a whole number ≥ 1. */
export function parseMatchValue(value: string): { itemNo: number | null; subNo: number | null } | null {
  if (value === '') return { itemNo: null, subNo: null };
  const m = /^(\d+)(?:\.(\d+))?$/.exec(value);
  if (!m) return null;
  const itemNo = Number(m[1]);
  if (!Number.isSafeInteger(itemNo) || itemNo < 1) return null;
  return { itemNo, subNo: m[2] === undefined ? null : Number(m[2]) };
}

export function quotationMatchLabel(line: Pick<PurchaseOrderEditorLine, 'quotationItemNo' | 'quotationSubNo'>): string {
  if (!hasNumber(line.quotationItemNo)) return 'Extra line (no quotation match)';
  return `Quotation item ${quotationLineLabel(line.quotationItemNo, line.quotationSubNo)}`;
}

const blockerNoun = (n: number) => (n === 1 ? 'blocker' : 'blockers');

/** The tooltip of a blocked Final Save, or null when nothing blocks it. */
export function finalSaveBlockedMessage(labels: readonly string[]): string | null {
  if (labels.length === 0) return null;
  return `Resolve ${labels.length} ${blockerNoun(labels.length)} to enable Final Save: ${labels.join('; ')}`;
}

export function finalSaveBlockedAnnouncement(messages: readonly string[]): string {
  if (messages.length === 0) return 'Final Save is ready.';
  return `Final Save is blocked. ${messages.length} ${blockerNoun(messages.length)}: ${messages.join('; ')}.`;
}
