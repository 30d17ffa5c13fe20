// The quotation editor's state and the reducer that changes it. Every edit of the
// lines, the details or the client drops the previews of the last prepare: a prepared
// quotation is exportable only while it still describes what the editor shows.
import type { backend } from '../../bindings/models';
import {
  blankItem,
  defaultDetails,
  newSubItem,
  type EditorDetails,
  type EditorItem,
  type EditorSubItem,
} from './editor-model';
import type { QuotationCopy } from './quotation-copy';

export interface RevisionContext {
  quoteNumber: string;
  revision: number;
}

/**
 * A refused prepare keeps its message through other edits until the field it names is
 * changed or the next prepare runs; `field` is that field's selector, null when unknown.
 */
export type EditorStatus =
  | { type: 'idle' }
  | { type: 'loading'; message: string }
  | { type: 'error'; message: string; prepare?: { field: string | null } };

/** The lines, details and client as they were exported: unchanged, they are saved work. */
export interface ExportedWork {
  items: EditorItem[];
  details: EditorDetails;
  customerId: number;
}

export interface Previews {
  customer: backend.CustomerPreview;
  internal: backend.InternalBreakdown;
  html: string;
}

export interface EditorState {
  items: EditorItem[];
  details: EditorDetails;
  customerId: number;
  subjectBaseline: string | null;
  nextItemKey: number;
  nextSubItemId: number;
  revisionContext: RevisionContext | null;
  draftId: number;
  draftSavedAt: string | null;
  savingDraft: boolean;
  status: EditorStatus;
  previews: Previews | null;
  /** A pasted copy waiting for the user's "Replace". */
  pendingPaste: QuotationCopy | null;
  confirmingDiscard: boolean;
  exported: ExportedWork | null;
  /** The work the open draft holds as last saved (or opened); null while no draft is open. */
  saved: ExportedWork | null;
}

export const initialEditorState: EditorState = {
  items: [blankItem(0, '')],
  details: defaultDetails,
  customerId: 2,
  subjectBaseline: '',
  nextItemKey: 1,
  nextSubItemId: 1,
  revisionContext: null,
  draftId: 0,
  draftSavedAt: null,
  savingDraft: false,
  status: { type: 'idle' },
  previews: null,
  pendingPaste: null,
  confirmingDiscard: false,
  exported: null,
  saved: null,
};

type ItemField = keyof Omit<EditorItem, 'key' | 'subItems' | 'bullets'>;

export type LineOp =
  | { op: 'add'; uom: string }
  | { op: 'remove'; key: number; allowEmpty?: boolean }
  | { op: 'change'; key: number; field: ItemField; value: string | boolean }
  | { op: 'addBullet'; key: number }
  | { op: 'removeBullet'; key: number; index: number }
  | { op: 'changeBullet'; key: number; index: number; value: string }
  | { op: 'split'; key: number; uom: string }
  | { op: 'merge'; key: number }
  | { op: 'addPart'; key: number; uom: string }
  | { op: 'removePart'; key: number; id: number }
  | { op: 'patchPart'; key: number; id: number; fields: Partial<Omit<EditorSubItem, 'id'>> }
  | { op: 'movePart'; key: number; id: number; direction: -1 | 1 }
  | { op: 'addPartBullet'; key: number; id: number }
  | { op: 'removePartBullet'; key: number; id: number; index: number }
  | { op: 'changePartBullet'; key: number; id: number; index: number; value: string }
  | { op: 'pasteLines'; key: number; lines: Omit<EditorItem, 'key'>[] }
  | { op: 'pasteParts'; key: number; parts: Omit<EditorSubItem, 'id'>[] };

interface Lines {
  items: EditorItem[];
  nextItemKey: number;
  nextSubItemId: number;
}

function mapItem(lines: Lines, key: number, change: (item: EditorItem) => EditorItem): Lines {
  if (!lines.items.some((i) => i.key === key)) return lines;
  return { ...lines, items: lines.items.map((i) => (i.key === key ? change(i) : i)) };
}

function mapPart(lines: Lines, key: number, id: number, change: (part: EditorSubItem) => EditorSubItem): Lines {
  return mapItem(lines, key, (item) => ({
    ...item,
    subItems: item.subItems.map((s) => (s.id === id ? change(s) : s)),
  }));
}

const without = <T,>(list: readonly T[], index: number) => list.filter((_, i) => i !== index);
const replaced = <T,>(list: readonly T[], index: number, value: T) => list.map((x, i) => (i === index ? value : x));

/** One line operation of the grid applied to the lines and their counters. */
export function applyLineOp(lines: Lines, action: LineOp): Lines {
  switch (action.op) {
    case 'add':
      return {
        ...lines,
        items: [...lines.items, blankItem(lines.nextItemKey, action.uom)],
        nextItemKey: lines.nextItemKey + 1,
      };
    case 'remove':
      if (lines.items.length <= 1 && !action.allowEmpty) return lines;
      return { ...lines, items: lines.items.filter((i) => i.key !== action.key) };
    case 'change':
      return mapItem(lines, action.key, (item) => ({ ...item, [action.field]: action.value }));
    case 'addBullet':
      return mapItem(lines, action.key, (item) => ({ ...item, bullets: [...item.bullets, ''] }));
    case 'removeBullet':
      return mapItem(lines, action.key, (item) => ({ ...item, bullets: without(item.bullets, action.index) }));
    case 'changeBullet':
      return mapItem(lines, action.key, (item) => ({ ...item, bullets: replaced(item.bullets, action.index, action.value) }));
    case 'split': {
      const item = lines.items.find((i) => i.key === action.key);
      if (!item) return lines;
      const texts = item.bullets.map((b) => b.trim()).filter((b) => b !== '');
      const descriptions = texts.length > 0 ? texts : [''];
      let next = lines.nextSubItemId;
      const parts = descriptions.map((d) => newSubItem(next++, d, action.uom));
      return {
        ...mapItem(lines, action.key, (i) => ({
          ...i,
          subItems: parts,
          bullets: [],
          qty: '1',
          uom: action.uom,
          showSubPrices: false,
        })),
        nextSubItemId: next,
      };
    }
    case 'merge':
      return mapItem(lines, action.key, (item) => ({
        ...item,
        bullets: item.subItems.map((s) => s.description.trim()).filter((d) => d !== ''),
        subItems: [],
        showSubPrices: false,
      }));
    case 'addPart': {
      const next = mapItem(lines, action.key, (item) => ({
        ...item,
        subItems: [...item.subItems, newSubItem(lines.nextSubItemId, '', action.uom)],
      }));
      return next === lines ? lines : { ...next, nextSubItemId: lines.nextSubItemId + 1 };
    }
    case 'removePart':
      return mapItem(lines, action.key, (item) => ({ ...item, subItems: item.subItems.filter((s) => s.id !== action.id) }));
    case 'patchPart':
      return mapPart(lines, action.key, action.id, (s) => ({ ...s, ...action.fields, id: s.id }));
    case 'movePart':
      return mapItem(lines, action.key, (item) => {
        const from = item.subItems.findIndex((s) => s.id === action.id);
        const to = from + action.direction;
        if (from < 0 || to < 0 || to >= item.subItems.length) return item;
        const parts = [...item.subItems];
        [parts[from], parts[to]] = [parts[to], parts[from]];
        return { ...item, subItems: parts };
      });
    case 'addPartBullet':
      return mapPart(lines, action.key, action.id, (s) => ({ ...s, bullets: [...s.bullets, ''] }));
    case 'removePartBullet':
      return mapPart(lines, action.key, action.id, (s) => ({ ...s, bullets: without(s.bullets, action.index) }));
    case 'changePartBullet':
      return mapPart(lines, action.key, action.id, (s) => ({ ...s, bullets: replaced(s.bullets, action.index, action.value) }));
    case 'pasteLines': {
      const at = lines.items.findIndex((i) => i.key === action.key);
      if (at < 0 || action.lines.length === 0) return lines;
      const [first, ...rest] = action.lines;
      const inserted = rest.map((line, n) => ({ ...line, key: lines.nextItemKey + n }));
      const items = [...lines.items];
      items.splice(at, 1, { ...first, key: action.key }, ...inserted);
      return { ...lines, items, nextItemKey: lines.nextItemKey + rest.length };
    }
    case 'pasteParts': {
      const kept = action.parts.filter((p) => p.description !== '');
      if (kept.length === 0) return lines;
      // Every pasted row took an id, kept or not, as the rows were read one by one.
      let next = lines.nextSubItemId;
      const numbered = action.parts.map((p) => ({ ...p, id: next++ })).filter((p) => p.description !== '');
      const changed = mapItem(lines, action.key, (item) => ({ ...item, subItems: [...item.subItems, ...numbered] }));
      return changed === lines ? lines : { ...changed, nextSubItemId: next };
    }
  }
}

/** What a newly loaded quotation replaces; the rest of the state follows from the action. */
export interface LoadedQuotation {
  items: EditorItem[];
  details: EditorDetails;
  customerId: number;
  subjectBaseline: string | null;
  nextSubItemId: number;
  revisionContext: RevisionContext | null;
  draftId: number;
  draftSavedAt: string | null;
}

export type EditorAction =
  | { type: 'line'; action: LineOp }
  | { type: 'details'; details: Partial<EditorDetails>; customerId?: number; dropBaseline?: boolean }
  | { type: 'customer'; customerId: number }
  | { type: 'load'; quotation: LoadedQuotation }
  | { type: 'status'; status: EditorStatus }
  | { type: 'previews'; previews: Previews | null; status?: EditorStatus }
  | { type: 'exported' }
  | { type: 'faultFixed' }
  | { type: 'savingDraft'; saving: boolean }
  // work: what the save sent, which edits made while it was out are not part of.
  | { type: 'draftSaved'; draftId: number; savedAt: string; work: ExportedWork }
  | { type: 'confirmDiscard'; show: boolean }
  | { type: 'pendingPaste'; copy: QuotationCopy | null }
  | { type: 'fillUnits'; uom: string };

/** An edit leaves a running call to finish but drops what it had prepared. */
function edited(state: EditorState, change: Partial<EditorState>): EditorState {
  const keep = state.status.type === 'error' && state.status.prepare !== undefined;
  return { ...state, ...change, previews: null, status: keep ? state.status : { type: 'idle' } };
}

/** True while the editor still shows exactly what was last exported. */
export function isUnchangedSinceExport(state: EditorState): boolean {
  const e = state.exported;
  return e !== null && e.items === state.items && e.details === state.details && e.customerId === state.customerId;
}

/** True while the editor shows exactly the open draft as last saved: nothing since then to lose. */
export function isUnchangedSinceSave(state: EditorState): boolean {
  const d = state.saved;
  return d !== null && d.items === state.items && d.details === state.details && d.customerId === state.customerId;
}

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case 'line': {
      const lines = applyLineOp(state, action.action);
      if (lines.items === state.items && lines.nextSubItemId === state.nextSubItemId) return state;
      return edited(state, lines);
    }
    case 'details':
      return edited(state, {
        details: { ...state.details, ...action.details },
        ...(action.customerId !== undefined ? { customerId: action.customerId } : {}),
        ...(action.dropBaseline ? { subjectBaseline: null } : {}),
      });
    case 'customer':
      return action.customerId === state.customerId ? state : edited(state, { customerId: action.customerId });
    case 'load': {
      const q = action.quotation;
      return {
        ...state,
        items: q.items,
        details: q.details,
        customerId: q.customerId,
        subjectBaseline: q.subjectBaseline,
        nextItemKey: q.items.length,
        nextSubItemId: q.nextSubItemId,
        revisionContext: q.revisionContext,
        draftId: q.draftId,
        draftSavedAt: q.draftSavedAt,
        previews: null,
        status: { type: 'idle' },
        pendingPaste: null,
        confirmingDiscard: false,
        exported: null,
        saved: q.draftId !== 0 ? { items: q.items, details: q.details, customerId: q.customerId } : null,
      };
    }
    case 'status':
      return { ...state, status: action.status };
    case 'previews':
      return { ...state, previews: action.previews, status: action.status ?? state.status };
    case 'exported':
      return {
        ...state,
        previews: null,
        revisionContext: null,
        draftId: 0,
        draftSavedAt: null,
        status: { type: 'idle' },
        exported: { items: state.items, details: state.details, customerId: state.customerId },
        saved: null,
      };
    case 'faultFixed':
      return state.status.type === 'error' && state.status.prepare !== undefined ? { ...state, status: { type: 'idle' } } : state;
    case 'savingDraft':
      return { ...state, savingDraft: action.saving };
    case 'draftSaved':
      return { ...state, draftId: action.draftId, draftSavedAt: action.savedAt, saved: action.work };
    case 'confirmDiscard':
      return { ...state, confirmingDiscard: action.show };
    case 'pendingPaste':
      return { ...state, pendingPaste: action.copy };
    case 'fillUnits': {
      // Lines made before the unit list arrived take the company's unit.
      if (action.uom === '') return state;
      const fill = <T extends { uom: string }>(x: T): T => (x.uom === '' ? { ...x, uom: action.uom } : x);
      const needs = state.items.some((i) => i.uom === '' || i.subItems.some((s) => s.uom === ''));
      if (!needs) return state;
      const items = state.items.map((i) => ({ ...fill(i), subItems: i.subItems.map(fill) }));
      // A unit filled in is not the person's change: what was saved or exported is still what is shown.
      const same = <W extends ExportedWork | null>(w: W): W => (w !== null && w.items === state.items ? { ...w, items } : w);
      return { ...state, items, saved: same(state.saved), exported: same(state.exported) };
    }
  }
}
