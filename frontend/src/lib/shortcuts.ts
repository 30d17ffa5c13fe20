// The page's named keyboard actions, their chords, and the per-device overrides.
// The dispatcher, the line grid and the archive list read the bindings at every key
// press, so a rebinding applies at once without any subscription.

import { readJSON, removeKey, writeJSON } from './storage';

export const shortcutsStorageKey = 'kivo-shortcuts';

export interface Chord {
  /** The platform's command key: Cmd on a Mac, Ctrl elsewhere. */
  mod: boolean;
  /** The Control key as a separate modifier; only a Mac has one. */
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  /** The key's name as key events report it; a single character in lower case. */
  key: string;
}

export type ShortcutScope = 'global' | 'grid' | 'archive';

export interface ShortcutAction {
  id: ShortcutId;
  label: string;
  hint: string;
  chord: Chord;
}

const chord = (key: string, parts: Partial<Omit<Chord, 'key'>> = {}): Chord => ({
  mod: false,
  ctrl: false,
  shift: false,
  alt: false,
  ...parts,
  key,
});

// Table order matters: matching takes the first action that fits, and a clash
// names the action that held the chord first.
export const shortcutActions = [
  { id: 'exportPdf', label: 'Export PDF', hint: 'From the editor, when ready', chord: chord('s', { mod: true }) },
  { id: 'prepare', label: 'Prepare quotation', hint: 'From the editor', chord: chord('Enter', { mod: true }) },
  { id: 'newQuotation', label: 'New quotation', hint: 'Discard-confirm flow still applies', chord: chord('n', { mod: true }) },
  { id: 'gotoHome', label: 'Go to Home', hint: '', chord: chord('0', { alt: true }) },
  { id: 'gotoEditor', label: 'Go to Quotation Editor', hint: '', chord: chord('1', { alt: true }) },
  { id: 'gotoDrafts', label: 'Go to Quotation Drafts', hint: '', chord: chord('2', { alt: true }) },
  { id: 'gotoArchive', label: 'Go to Quotation Archive', hint: '', chord: chord('3', { alt: true }) },
  { id: 'gotoPurchaseOrder', label: 'Go to Purchase Orders', hint: '', chord: chord('4', { alt: true }) },
  { id: 'gotoAdmin', label: 'Go to Admin Dashboard', hint: 'Admins only', chord: chord('5', { alt: true }) },
  { id: 'gotoSettings', label: 'Go to Account settings', hint: '', chord: chord('6', { alt: true }) },
  { id: 'toggleHelp', label: 'Shortcuts overlay', hint: 'Also closes it', chord: chord('?') },
  { id: 'gridUp', label: 'Grid: move up', hint: 'Editor cells', chord: chord('ArrowUp') },
  { id: 'gridDown', label: 'Grid: move down', hint: 'Editor cells', chord: chord('ArrowDown') },
  { id: 'gridLeft', label: 'Grid: move left', hint: 'Editor cells', chord: chord('ArrowLeft') },
  { id: 'gridRight', label: 'Grid: move right', hint: 'Editor cells', chord: chord('ArrowRight') },
  {
    id: 'gridEnter',
    label: 'Grid: Tab advance',
    hint: 'Tab moves right (Enter moves down); Shift reverses either',
    chord: chord('Tab'),
  },
  {
    id: 'gridEnterBack',
    label: 'Grid: Shift+Tab advance',
    hint: 'Shift+Tab moves left (Shift+Enter moves up)',
    chord: chord('Tab', { shift: true }),
  },
  { id: 'archiveUp', label: 'Archive: previous', hint: 'Quotation list', chord: chord('ArrowUp') },
  { id: 'archiveDown', label: 'Archive: next', hint: 'Quotation list', chord: chord('ArrowDown') },
  { id: 'archiveOpen', label: 'Archive: open', hint: 'Quotation list', chord: chord('Enter') },
] as const satisfies readonly { id: string; label: string; hint: string; chord: Chord }[];

export type ShortcutId = (typeof shortcutActions)[number]['id'];
export type ShortcutBindings = Record<ShortcutId, Chord>;

const actionById = new Map<string, (typeof shortcutActions)[number]>(shortcutActions.map((a) => [a.id, a]));

/** The columns of the shortcut editor and of the overlay. */
export const shortcutGroups: readonly { title: string; ids: readonly ShortcutId[] }[] = [
  {
    title: 'Editor',
    ids: ['exportPdf', 'prepare', 'newQuotation', 'gridUp', 'gridDown', 'gridLeft', 'gridRight', 'gridEnter', 'gridEnterBack'],
  },
  {
    title: 'Pages',
    ids: ['gotoHome', 'gotoEditor', 'gotoDrafts', 'gotoArchive', 'gotoPurchaseOrder', 'gotoAdmin', 'gotoSettings', 'toggleHelp'],
  },
  { title: 'Archive', ids: ['archiveUp', 'archiveDown', 'archiveOpen'] },
];

export function shortcutLabel(id: ShortcutId): string {
  return actionById.get(id)?.label ?? id;
}

export function shortcutHint(id: ShortcutId): string {
  return actionById.get(id)?.hint ?? '';
}

export function shortcutScope(id: ShortcutId): ShortcutScope {
  if (id.startsWith('grid')) return 'grid';
  if (id.startsWith('archive')) return 'archive';
  return 'global';
}

export function isMacPlatform(): boolean {
  try {
    return /mac/i.test(navigator.platform ?? '');
  } catch {
    return false;
  }
}

export function defaultShortcutBindings(): ShortcutBindings {
  const out = {} as ShortcutBindings;
  for (const a of shortcutActions) out[a.id] = { ...a.chord };
  return out;
}

export function loadShortcutBindings(): ShortcutBindings {
  const bindings = defaultShortcutBindings();
  const stored = readJSON(shortcutsStorageKey);
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return bindings;
  for (const [id, value] of Object.entries(stored as Record<string, unknown>)) {
    if (!actionById.has(id) || value === null || typeof value !== 'object') continue;
    const c = value as Record<string, unknown>;
    if (typeof c.key !== 'string' || c.key === '') continue;
    bindings[id as ShortcutId] = {
      mod: c.mod === true,
      ctrl: c.ctrl === true,
      shift: c.shift === true,
      alt: c.alt === true,
      key: c.key,
    };
  }
  return bindings;
}

export function sameChord(a: Chord, b: Chord): boolean {
  return a.mod === b.mod && a.ctrl === b.ctrl && a.shift === b.shift && a.alt === b.alt && a.key === b.key;
}

/** The actions whose chord differs from the default: what the storage holds. */
export function shortcutOverrides(bindings: ShortcutBindings): Partial<ShortcutBindings> {
  const out: Partial<ShortcutBindings> = {};
  for (const a of shortcutActions) {
    if (!sameChord(bindings[a.id], a.chord)) out[a.id] = { ...bindings[a.id] };
  }
  return out;
}

/** Writes the overrides; a refusing storage throws to the caller. */
export function saveShortcutBindings(overrides: Partial<ShortcutBindings>): void {
  writeJSON(shortcutsStorageKey, overrides);
}

export function resetShortcutBindings(): void {
  removeKey(shortcutsStorageKey);
}

/** The key-event fields that matching reads. */
export interface KeyLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  target?: EventTarget | null;
}

const isSingleChar = (key: string) => [...key].length === 1;
const NOT_TEXT_INPUT = new Set(['button', 'checkbox', 'color', 'file', 'hidden', 'image', 'radio', 'range', 'reset', 'submit']);

/** Whether a key event comes from a place where plain keys are typed text. */
export function isTypingTarget(target: EventTarget | null | undefined): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement) return !NOT_TEXT_INPUT.has(target.type);
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

export function chordMatches(c: Chord, event: KeyLike, mac = isMacPlatform()): boolean {
  if (c.mod !== (mac ? event.metaKey : event.ctrlKey)) return false;
  if (c.ctrl !== (mac ? event.ctrlKey : false)) return false;
  if (c.alt !== event.altKey) return false;
  const key = isSingleChar(event.key) ? event.key.toLowerCase() : event.key;
  if (key !== c.key.toLowerCase() && key !== c.key) return false;
  // "?" and the like need Shift on some layouts and not on others.
  const shiftFree = isSingleChar(c.key) && !/[\p{L}\p{N}]/u.test(c.key);
  return shiftFree || c.shift === event.shiftKey;
}

/** The first action of the scope, in table order, that the key press means. */
export function matchShortcut(event: KeyLike, bindings: ShortcutBindings, scope: ShortcutScope): ShortcutId | null {
  const mac = isMacPlatform();
  const typing = scope === 'global' && isTypingTarget(event.target);
  for (const a of shortcutActions) {
    if (shortcutScope(a.id) !== scope) continue;
    const c = bindings[a.id];
    if (typing && !c.mod && !c.ctrl && !c.alt) continue;
    if (chordMatches(c, event, mac)) return a.id;
  }
  return null;
}

export function formatChord(c: Chord, mac = isMacPlatform()): string {
  const parts: string[] = [];
  if (c.mod) parts.push(mac ? '⌘' : 'Ctrl');
  if (c.ctrl) parts.push('Ctrl');
  if (c.alt) parts.push(mac ? '⌥' : 'Alt');
  if (c.shift) parts.push('⇧');
  parts.push(c.key === ' ' ? 'Space' : isSingleChar(c.key) ? c.key.toUpperCase() : c.key);
  return parts.join(mac ? '' : '+');
}

function signature(c: Chord): string {
  return [c.mod ? 'mod' : '', c.ctrl ? 'ctrl' : '', c.shift ? 'shift' : '', c.alt ? 'alt' : '', c.key].join('+');
}

const clashText = (c: Chord, holder: ShortcutId) => `${formatChord(c)} is already ${shortcutLabel(holder)}.`;

/**
 * A clash message, or "" when no two actions of one scope share a chord.
 * With `changed` (the action being rebound), a clash involving it names the
 * other action, which is the one the user is taking the chord from.
 */
export function findShortcutConflict(bindings: ShortcutBindings, changed?: ShortcutId): string {
  if (changed !== undefined) {
    const mine = signature(bindings[changed]);
    for (const a of shortcutActions) {
      if (a.id !== changed && shortcutScope(a.id) === shortcutScope(changed) && signature(bindings[a.id]) === mine) {
        return clashText(bindings[changed], a.id);
      }
    }
  }
  const seen = new Map<string, ShortcutId>();
  for (const a of shortcutActions) {
    const key = shortcutScope(a.id) + '\u0000' + signature(bindings[a.id]);
    const earlier = seen.get(key);
    if (earlier !== undefined) return clashText(bindings[a.id], earlier);
    seen.set(key, a.id);
  }
  return '';
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta']);

/** The chord a key press spells, or null for a lone modifier key. */
export function chordFromKeyEvent(event: KeyLike): Chord | null {
  if (MODIFIER_KEYS.has(event.key)) return null;
  const mac = isMacPlatform();
  return {
    mod: mac ? event.metaKey : event.ctrlKey,
    ctrl: mac ? event.ctrlKey : false,
    shift: event.shiftKey,
    alt: event.altKey,
    key: isSingleChar(event.key) ? event.key.toLowerCase() : event.key,
  };
}
