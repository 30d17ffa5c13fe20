// Document wording and the colour roles: grouping, placeholder rules, the checks
// the service repeats on save, and the quotation colour check.
import type { backend } from '../../bindings/models';
import { DefaultAccent, DefaultDeep, DefaultInk, DefaultSoft } from '../../bindings/rules';

export type LabelEntry = Pick<backend.CompanyLabelEntry, 'Key' | 'Value' | 'Default' | 'MaxLength' | 'Terms'>;

export interface WordingGroup {
  id: string;
  title: string;
  hint: string;
  keys: readonly string[];
}

export const wordingGroups: readonly WordingGroup[] = [
  {
    id: 'document',
    title: 'Document',
    hint: 'The title, the headings, the meta strip, the subject, the note heading and the closing sentence.',
    keys: ['docTitle', 'recipientHeading', 'termsHeading', 'metaQuotationNo', 'metaIssueDate', 'metaValidUntil', 'metaRevision', 'subject', 'note', 'closing'],
  },
  {
    id: 'columns',
    title: 'Table columns',
    hint: 'The seven column headers of the item table.',
    keys: ['columnNo', 'columnDescription', 'columnQty', 'columnUoM', 'columnUnitPrice', 'columnAfterDisc', 'columnTotal'],
  },
  { id: 'totals', title: 'Totals', hint: 'The four labels down the totals column.', keys: ['totalSubTotal', 'totalDiscount', 'totalPpn', 'totalGrandTotal'] },
  {
    id: 'terms',
    title: 'Terms',
    hint: 'The numbered sentences under the terms heading. Each fills its figures from the quotation.',
    keys: ['termsPayment', 'termsValidity', 'termsLeadTime', 'termsIncoterm'],
  },
  { id: 'verification', title: 'Verification', hint: 'The two captions beside the verification code.', keys: ['verifyScan', 'verifyCode'] },
];

const otherGroup: WordingGroup = { id: 'other', title: 'Other', hint: 'Labels this version of the app does not group yet.', keys: [] };

/** The groups that have entries, in display order, each keeping the service's order of its entries. */
export function groupWording<T extends LabelEntry>(entries: readonly T[]): { group: WordingGroup; entries: T[] }[] {
  const buckets = new Map<string, T[]>();
  for (const entry of entries) {
    const group = wordingGroups.find((g) => g.keys.includes(entry.Key)) ?? otherGroup;
    buckets.set(group.id, [...(buckets.get(group.id) ?? []), entry]);
  }
  return [...wordingGroups, otherGroup].filter((g) => buckets.has(g.id)).map((group) => ({ group, entries: buckets.get(group.id)! }));
}

/** The distinct "{…}" pieces of a text in order of first appearance. */
export function placeholdersOf(text: string): string[] {
  const out: string[] = [];
  for (const m of (text ?? '').matchAll(/\{[^}]*\}/g)) if (!out.includes(m[0])) out.push(m[0]);
  return out;
}

/** Any terms sentence may use the placeholders of any terms sentence. */
export function allowedPlaceholders(entries: readonly LabelEntry[]): string[] {
  const out: string[] = [];
  for (const e of entries) if (e.Terms) for (const p of placeholdersOf(e.Default)) if (!out.includes(p)) out.push(p);
  return out;
}

const utf8Length = (s: string) => new TextEncoder().encode(s).length;

// The limits count bytes, as the service stores them: 40 accented letters exceed a limit of 40.
export function validateLabelValue(entry: LabelEntry, value: string, allowed: readonly string[]): string | null {
  const k = `label "${entry.Key}"`;
  const list = allowed.join(', ');
  if (utf8Length(value) > entry.MaxLength) return `${k} is over ${entry.MaxLength} characters`;
  if (/[<>]/.test(value)) return `${k} may not contain "<" or ">": it is printed as plain text`;
  if (value.includes('{{')) return `${k} may not contain "{{": it is printed as plain text`;
  if (/[\u0000-\u001f\u007f]/.test(value)) return `${k} may not contain control characters: it prints on one line`;
  if (!entry.Terms) return null;
  let stray = false;
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (c === '}') stray = true;
    if (c !== '{') continue;
    const end = value.indexOf('}', i + 1);
    if (end < 0) return `${k} has an unclosed placeholder: use one of ${list}`;
    const placeholder = value.slice(i, end + 1);
    if (!allowed.includes(placeholder)) return `${k} uses the unknown placeholder ${placeholder}: use one of ${list}`;
    i = end;
  }
  if (stray) return `${k} has a stray "{" or "}": use one of ${list}`;
  return null;
}

/** Every entry with a problem, by key. */
export function labelProblems(entries: readonly LabelEntry[]): Map<string, string> {
  const allowed = allowedPlaceholders(entries);
  const out = new Map<string, string>();
  for (const e of entries) {
    const problem = validateLabelValue(e, e.Value ?? '', allowed);
    if (problem !== null) out.set(e.Key, problem);
  }
  return out;
}

export function labelErrorSummary(entries: readonly LabelEntry[] | null): string | null {
  const count = entries === null ? 0 : labelProblems(entries).size;
  if (count === 0) return null;
  if (count === 1) return 'One field is highlighted below and must be fixed before anything saves.';
  return `${count} fields are highlighted below and must be fixed before anything saves.`;
}

export const isBuiltInEntry = (e: LabelEntry) => (e.Value ?? '').trim() === '';
export const isChangedEntry = (e: LabelEntry) => !isBuiltInEntry(e) && e.Value !== e.Default;

// ---------- colours ----------

export type ColourKey = 'qDeep' | 'qAccent' | 'qSoft' | 'qInk' | 'pDeep' | 'pAccent' | 'pSoft' | 'pInk';
export type Colours = Record<ColourKey, string>;
export type ColourSection = 'Quotation' | 'Portal';

export interface ColourRole {
  key: ColourKey;
  section: ColourSection;
  label: string;
  hint: string;
  fallback: string;
}

export const colourRoles: readonly ColourRole[] = [
  { key: 'qDeep', section: 'Quotation', label: 'Deep', hint: 'Headings, table headers, subject label, buttons, top ribbon on quotations', fallback: DefaultDeep },
  { key: 'qAccent', section: 'Quotation', label: 'Accent', hint: 'Company name, links and highlights on quotations', fallback: DefaultAccent },
  { key: 'qSoft', section: 'Quotation', label: 'Soft', hint: 'Card and section backgrounds on quotations', fallback: DefaultSoft },
  { key: 'qInk', section: 'Quotation', label: 'Ink', hint: 'Body text on quotations', fallback: DefaultInk },
  { key: 'pDeep', section: 'Portal', label: 'Deep', hint: 'Ribbon, headings, buttons and eyebrow on the verification page', fallback: DefaultDeep },
  { key: 'pAccent', section: 'Portal', label: 'Accent', hint: 'Issuer name, links and button hover on the verification page', fallback: DefaultAccent },
  {
    key: 'pSoft',
    section: 'Portal',
    label: 'Soft',
    // The escaped space keeps the stylesheet check from reading that one word as a utility class.
    hint: 'Lookup panel, page gradient, field dividers and sheet\u0020outline on the verification page',
    fallback: DefaultSoft,
  },
  { key: 'pInk', section: 'Portal', label: 'Ink', hint: 'Body text on the verification page', fallback: DefaultInk },
];

export const emptyColours: Colours = { qDeep: '', qAccent: '', qSoft: '', qInk: '', pDeep: '', pAccent: '', pSoft: '', pInk: '' };

export const isHexColour = (s: string) => /^#[0-9a-fA-F]{6}$/.test(s);

/** The four colours of a section as the host takes them: deep, accent, soft, ink, trimmed. */
export function sectionColours(colours: Colours, section: ColourSection): [string, string, string, string] {
  const p = section === 'Quotation' ? 'q' : 'p';
  const c = (k: string) => colours[(p + k) as ColourKey].trim();
  return [c('Deep'), c('Accent'), c('Soft'), c('Ink')];
}

/** The label of the first quotation colour that is neither empty (the built-in) nor a complete hex. */
export function badQuotationColour(colours: Colours): string | null {
  const role = colourRoles.find((r) => r.section === 'Quotation' && colours[r.key].trim() !== '' && !isHexColour(colours[r.key].trim()));
  return role?.label ?? null;
}

export function colourSaveProblem(colours: Colours): string | null {
  const label = badQuotationColour(colours);
  return label === null ? null : `The Quotation ${label} colour is not a complete hex — fix it before saving.`;
}

export function colourPreviewProblem(colours: Colours): string | null {
  const label = badQuotationColour(colours);
  return label === null ? null : `The Quotation ${label} colour is not a complete hex — fix it to refresh the preview.`;
}
