import { describe, expect, it } from 'vitest';
import {
  backStep,
  effectivePage,
  keptWorkspacePage,
  navigateStep,
  openSettingsStep,
  originOfPage,
  pagesRelated,
  startNav,
  workspaceForPage,
  type NavState,
  type PageId,
} from './pages';

function walk(moves: PageId[], from: NavState = startNav): NavState {
  return moves.reduce((s, to) => navigateStep(s, to).next, from);
}

describe('history', () => {
  it('records a page only when the section changes, and Back retraces it', () => {
    // Editor → Drafts (same section) → Purchase Orders (new section).
    let s = walk(['create', 'drafts', 'po']);
    expect(s.history).toEqual(['home', 'drafts']);
    s = backStep(s).next;
    expect(s.page).toBe('drafts');
    s = backStep(s).next;
    expect(s).toEqual({ page: 'home', history: [], settingsOrigin: null });
    // Back with no history lands on Home.
    expect(backStep(s).next.page).toBe('home');
  });

  it.each<[string, PageId, PageId, boolean]>([
    ['po to drafts of po', 'po', 'po-drafts', true],
    ['po to account settings', 'po', 'settings', false],
    ['po to po settings', 'po', 'po-settings', false],
    ['po to home', 'po', 'home', true],
    ['po drafts to home', 'po-drafts', 'home', false],
  ])('leaving %s closes the open purchase order: %s', (_n, from, to, closes) => {
    expect(navigateStep({ ...startNav, page: from }, to).closePurchaseOrder).toBe(closes);
  });

  it('going home forgets the settings origin; Back from settings keeps the purchase order open', () => {
    const inSettings = openSettingsStep(walk(['po']), 'settings', originOfPage('po', null));
    expect(inSettings).toEqual({ page: 'settings', history: ['home', 'po'], settingsOrigin: 'purchase-order' });
    expect(keptWorkspacePage(inSettings)).toBe('po');
    const back = backStep(inSettings);
    expect(back.next.page).toBe('po');
    expect(back.closePurchaseOrder).toBe(false);
    expect(navigateStep(inSettings, 'home').next.settingsOrigin).toBeNull();
  });
});

describe('pages', () => {
  it.each<[PageId, string | null]>([
    ['home', null],
    ['create', 'quotation'],
    ['detail', 'quotation'],
    ['po-archive', 'purchase-order'],
    ['admin-backups', 'admin'],
    ['settings', 'account'],
    ['quotation-settings', 'quotation-settings'],
    ['po-settings', 'purchase-order-settings'],
  ])('%s belongs to %s', (page, ws) => {
    expect(workspaceForPage(page)).toBe(ws);
  });

  it('shows Home for an admin page to a non-admin', () => {
    expect(effectivePage('admin-team', false)).toBe('home');
    expect(effectivePage('admin-team', true)).toBe('admin-team');
    expect(effectivePage('create', false)).toBe('create');
  });

  it.each<[PageId, PageId, boolean]>([
    ['create', 'archive', true],
    ['po', 'po-archive', true],
    ['admin-team', 'admin-company', true],
    ['quotation-settings', 'create', true],
    ['create', 'po', false],
    ['home', 'create', false],
    ['create', 'settings', false],
  ])('the entrance does not replay from %s to %s: %s', (a, b, related) => {
    expect(pagesRelated(a, b)).toBe(related);
  });
});
