import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  chordFromKeyEvent,
  defaultShortcutBindings,
  findShortcutConflict,
  formatChord,
  loadShortcutBindings,
  matchShortcut,
  shortcutActions,
  shortcutOverrides,
  type KeyLike,
  type ShortcutBindings,
  type ShortcutScope,
} from './shortcuts';

function onPlatform(platform: string) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
}

function key(k: string, mods: Partial<Omit<KeyLike, 'key'>> = {}): KeyLike {
  return { key: k, metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, target: document.body, ...mods };
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe('shortcut table', () => {
  it('holds twenty actions with unique ids', () => {
    expect(new Set(shortcutActions.map((a) => a.id)).size).toBe(20);
  });

  it('has no clash among the defaults', () => {
    expect(findShortcutConflict(defaultShortcutBindings())).toBe('');
  });
});

describe('matchShortcut', () => {
  const input = document.createElement('input');
  const checkbox = Object.assign(document.createElement('input'), { type: 'checkbox' });
  const textarea = document.createElement('textarea');
  const editable = document.createElement('div');
  editable.setAttribute('contenteditable', 'true');
  const insideEditable = document.createElement('span');
  editable.append(insideEditable);

  type Case = [string, string, KeyLike, ShortcutScope, string | null];
  it.each<Case>([
    ['Ctrl+S off a Mac', 'Win32', key('s', { ctrlKey: true }), 'global', 'exportPdf'],
    ['Cmd+S off a Mac', 'Win32', key('s', { metaKey: true }), 'global', null],
    ['Cmd+S on a Mac', 'MacIntel', key('s', { metaKey: true }), 'global', 'exportPdf'],
    ['Ctrl+S on a Mac', 'MacIntel', key('s', { ctrlKey: true }), 'global', null],
    ['Caps Lock S', 'Linux x86_64', key('S', { ctrlKey: true }), 'global', 'exportPdf'],
    ['Ctrl+Shift+S is another chord', 'Linux x86_64', key('S', { ctrlKey: true, shiftKey: true }), 'global', null],
    ['Ctrl+Enter', 'Linux x86_64', key('Enter', { ctrlKey: true }), 'global', 'prepare'],
    ['? with Shift', 'Linux x86_64', key('?', { shiftKey: true }), 'global', 'toggleHelp'],
    ['? without Shift', 'Linux x86_64', key('?'), 'global', 'toggleHelp'],
    ['? typed in a field', 'Linux x86_64', key('?', { shiftKey: true, target: input }), 'global', null],
    ['? typed in a text area', 'Linux x86_64', key('?', { target: textarea }), 'global', null],
    ['? typed in editable text', 'Linux x86_64', key('?', { target: insideEditable }), 'global', null],
    ['? on a checkbox', 'Linux x86_64', key('?', { target: checkbox }), 'global', 'toggleHelp'],
    ['Alt+1 in a field still jumps', 'Linux x86_64', key('1', { altKey: true, target: input }), 'global', 'gotoEditor'],
    ['Alt+1 with Shift', 'Linux x86_64', key('1', { altKey: true, shiftKey: true }), 'global', null],
    ['ArrowUp in the grid', 'Linux x86_64', key('ArrowUp', { target: input }), 'grid', 'gridUp'],
    ['ArrowUp in the archive', 'Linux x86_64', key('ArrowUp'), 'archive', 'archiveUp'],
    ['ArrowUp is nothing globally', 'Linux x86_64', key('ArrowUp'), 'global', null],
    ['Tab in the grid', 'Linux x86_64', key('Tab', { target: input }), 'grid', 'gridEnter'],
    ['Shift+Tab in the grid', 'Linux x86_64', key('Tab', { shiftKey: true, target: input }), 'grid', 'gridEnterBack'],
    ['Enter in the archive', 'Linux x86_64', key('Enter'), 'archive', 'archiveOpen'],
  ])('%s', (_name, platform, event, scope, want) => {
    onPlatform(platform);
    expect(matchShortcut(event, defaultShortcutBindings(), scope)).toBe(want);
  });

  it('a chord with the separate Ctrl flag never matches off a Mac', () => {
    const bindings = defaultShortcutBindings();
    bindings.gotoHome = { mod: false, ctrl: true, shift: false, alt: false, key: 'h' };
    onPlatform('Win32');
    expect(matchShortcut(key('h', { ctrlKey: true }), bindings, 'global')).toBeNull();
    onPlatform('MacIntel');
    expect(matchShortcut(key('h', { ctrlKey: true }), bindings, 'global')).toBe('gotoHome');
  });

  it('treats a platform that cannot be read as not a Mac', () => {
    vi.spyOn(navigator, 'platform', 'get').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(matchShortcut(key('s', { ctrlKey: true }), defaultShortcutBindings(), 'global')).toBe('exportPdf');
  });
});

describe('formatChord', () => {
  const d = defaultShortcutBindings();
  it.each([
    [d.exportPdf, false, 'Ctrl+S'],
    [d.exportPdf, true, '⌘S'],
    [d.prepare, false, 'Ctrl+Enter'],
    [d.prepare, true, '⌘Enter'],
    [d.gotoHome, false, 'Alt+0'],
    [d.gotoHome, true, '⌥0'],
    [d.gridEnterBack, false, '⇧+Tab'],
    [{ mod: true, ctrl: true, shift: true, alt: true, key: 'k' }, true, '⌘Ctrl⌥⇧K'],
    [{ mod: false, ctrl: false, shift: false, alt: true, key: ' ' }, false, 'Alt+Space'],
  ])('%o on a Mac %s', (chord, mac, want) => {
    expect(formatChord(chord, mac)).toBe(want);
  });
});

describe('findShortcutConflict', () => {
  beforeEach(() => onPlatform('Linux x86_64'));

  const withChord = (id: keyof ShortcutBindings, chord: ShortcutBindings[keyof ShortcutBindings]) => {
    const b = defaultShortcutBindings();
    b[id] = chord;
    return b;
  };
  const alt1 = { mod: false, ctrl: false, shift: false, alt: true, key: '1' };

  it('names the action that held the chord when rebinding', () => {
    expect(findShortcutConflict(withChord('gotoHome', alt1), 'gotoHome')).toBe(
      'Alt+1 is already Go to Quotation Editor.',
    );
  });

  it('names the earlier action in table order without a rebound action', () => {
    expect(findShortcutConflict(withChord('gotoSettings', alt1))).toBe('Alt+1 is already Go to Quotation Editor.');
  });

  it('allows one chord in different scopes', () => {
    const j = { mod: false, ctrl: false, shift: false, alt: false, key: 'j' };
    const b = withChord('gridDown', j);
    b.archiveUp = j;
    expect(findShortcutConflict(b, 'archiveUp')).toBe('');
    // ArrowDown is archiveDown's own default, so within the archive it clashes.
    expect(findShortcutConflict(withChord('archiveUp', b.archiveDown), 'archiveUp')).toBe(
      'ArrowDown is already Archive: next.',
    );
  });

  it('tells Shift chords apart', () => {
    const shiftAlt1 = { ...alt1, shift: true };
    expect(findShortcutConflict(withChord('gotoHome', shiftAlt1), 'gotoHome')).toBe('');
  });
});

describe('stored bindings', () => {
  it.each([
    ['nothing stored', null],
    ['text that is not JSON', '{oops'],
    ['a list', '[]'],
    ['an empty key', JSON.stringify({ exportPdf: { mod: true, key: '' } })],
    ['a key that is not text', JSON.stringify({ exportPdf: { mod: true, key: 5 } })],
    ['an unknown action', JSON.stringify({ launchRockets: { key: 'x' } })],
  ])('%s leaves the defaults', (_name, stored) => {
    if (stored !== null) localStorage.setItem('kivo-shortcuts', stored);
    expect(loadShortcutBindings()).toEqual(defaultShortcutBindings());
  });

  it('overlays a stored chord, reading flags as true or false', () => {
    localStorage.setItem('kivo-shortcuts', JSON.stringify({ exportPdf: { mod: 'yes', alt: true, key: 'e' } }));
    const b = loadShortcutBindings();
    expect(b.exportPdf).toEqual({ mod: false, ctrl: false, shift: false, alt: true, key: 'e' });
    expect(b.prepare).toEqual(defaultShortcutBindings().prepare);
  });

  it('overrides hold only the chords that differ from the default', () => {
    const b = defaultShortcutBindings();
    b.gotoHome = { ...b.gotoHome, shift: true };
    expect(shortcutOverrides(b)).toEqual({ gotoHome: b.gotoHome });
    expect(shortcutOverrides(defaultShortcutBindings())).toEqual({});
  });
});

describe('chordFromKeyEvent', () => {
  it.each(['Control', 'Shift', 'Alt', 'Meta'])('a lone %s gives none', (k) => {
    expect(chordFromKeyEvent(key(k, { ctrlKey: k === 'Control' }))).toBeNull();
  });

  it('reads Meta as the command key on a Mac', () => {
    onPlatform('MacIntel');
    expect(chordFromKeyEvent(key('K', { metaKey: true, ctrlKey: true, shiftKey: true }))).toEqual({
      mod: true,
      ctrl: true,
      shift: true,
      alt: false,
      key: 'k',
    });
  });

  it('reads Ctrl as the command key elsewhere', () => {
    onPlatform('Win32');
    expect(chordFromKeyEvent(key('F2', { ctrlKey: true, metaKey: true }))).toEqual({
      mod: true,
      ctrl: false,
      shift: false,
      alt: false,
      key: 'F2',
    });
  });
});
