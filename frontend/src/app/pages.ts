// The page ids, the workspace and history section each belongs to, and the pure
// navigation steps App applies to its page state. The page has no URL routing:
// App holds the page id and swaps screens inside the shell.

export const pageIds = [
  'home',
  'create',
  'drafts',
  'archive',
  'detail',
  'po',
  'po-drafts',
  'po-archive',
  'admin-clients',
  'admin-team',
  'admin-company',
  'admin-backups',
  'settings',
  'quotation-settings',
  'po-settings',
] as const;

export type PageId = (typeof pageIds)[number];

export type Workspace =
  | 'quotation'
  | 'purchase-order'
  | 'admin'
  | 'account'
  | 'quotation-settings'
  | 'purchase-order-settings';

/** Where a settings page was opened from. */
export type SettingsOrigin = 'quotation' | 'purchase-order' | 'admin';

const quotationPages: readonly PageId[] = ['create', 'drafts', 'archive', 'detail'];
const purchaseOrderPages: readonly PageId[] = ['po', 'po-drafts', 'po-archive'];
const settingsPages: readonly PageId[] = ['settings', 'quotation-settings', 'po-settings'];

export const isQuotationPage = (page: PageId) => quotationPages.includes(page);
export const isPurchaseOrderPage = (page: PageId) => purchaseOrderPages.includes(page);
export const isSettingsPage = (page: PageId) => settingsPages.includes(page);
export const isAdminPage = (page: PageId) => page.startsWith('admin-');

export function workspaceForPage(page: PageId): Workspace | null {
  if (page === 'home') return null;
  if (page === 'settings') return 'account';
  if (page === 'quotation-settings') return 'quotation-settings';
  if (page === 'po-settings') return 'purchase-order-settings';
  if (isAdminPage(page)) return 'admin';
  if (isPurchaseOrderPage(page)) return 'purchase-order';
  return 'quotation';
}

const titles: Record<Workspace, string> = {
  quotation: 'Quotation',
  'purchase-order': 'Purchase Orders',
  admin: 'Admin Dashboard',
  account: 'Account settings',
  'quotation-settings': 'Quotation settings',
  'purchase-order-settings': 'Purchase Order settings',
};

export function workspaceTitle(workspace: Workspace | null): string {
  return workspace === null ? 'Kivo' : titles[workspace];
}

export interface PageTab {
  label: string;
  page: PageId;
}

const tabSets: Partial<Record<Workspace, readonly PageTab[]>> = {
  quotation: [
    { label: 'Editor', page: 'create' },
    { label: 'Drafts', page: 'drafts' },
    { label: 'Archive', page: 'archive' },
  ],
  'purchase-order': [
    { label: 'Editor', page: 'po' },
    { label: 'Drafts', page: 'po-drafts' },
    { label: 'Archive', page: 'po-archive' },
  ],
  admin: [
    { label: 'Clients', page: 'admin-clients' },
    { label: 'Team', page: 'admin-team' },
    { label: 'Company', page: 'admin-company' },
    { label: 'Backups', page: 'admin-backups' },
  ],
};

export function tabsFor(workspace: Workspace | null): readonly PageTab[] {
  return workspace === null ? [] : (tabSets[workspace] ?? []);
}

/** Whether a tab is the current one; the archive tab stays current on an archived quotation. */
export function isTabCurrent(tab: PageId, page: PageId): boolean {
  return tab === page || (tab === 'archive' && page === 'detail');
}

/** Moves inside one section add no history entry. */
export function historySection(page: PageId): string {
  if (page === 'home') return 'home';
  if (isPurchaseOrderPage(page)) return 'purchase-order';
  if (isQuotationPage(page)) return 'quotation';
  if (isAdminPage(page)) return 'admin';
  if (page === 'settings') return 'account-settings';
  if (page === 'quotation-settings') return 'quotation-settings';
  return 'purchase-order-settings';
}

/** An admin page seen by someone who is not an admin shows Home; the stored page stays. */
export function effectivePage(page: PageId, isAdmin: boolean): PageId {
  return isAdminPage(page) && !isAdmin ? 'home' : page;
}

/** The workspace a settings page opened from here belongs to. */
export function originOfPage(page: PageId, settingsOrigin: SettingsOrigin | null): SettingsOrigin | null {
  if (isSettingsPage(page)) return settingsOrigin;
  const ws = workspaceForPage(page);
  return ws === 'quotation' || ws === 'purchase-order' || ws === 'admin' ? ws : null;
}

/** Two pages between which the main area does not replay its entrance. */
export function pagesRelated(previous: PageId, next: PageId): boolean {
  if (previous === next) return true;
  const group = (p: PageId) =>
    isQuotationPage(p) ? 'q' : isPurchaseOrderPage(p) ? 'po' : isAdminPage(p) ? 'admin' : null;
  const g = group(next);
  if (g === null) return false;
  return group(previous) === g || isSettingsPage(previous);
}

export interface NavState {
  page: PageId;
  history: readonly PageId[];
  settingsOrigin: SettingsOrigin | null;
}

export const startNav: NavState = { page: 'home', history: [], settingsOrigin: null };

/** A page change; `closePurchaseOrder` says the open purchase order must be closed. */
export interface NavStep {
  next: NavState;
  closePurchaseOrder: boolean;
}

function withHistory(state: NavState, to: PageId): readonly PageId[] {
  if (to === state.page || historySection(to) === historySection(state.page)) return state.history;
  return [...state.history, state.page];
}

function leavesPurchaseOrder(from: PageId, to: PageId, keepOpen: readonly PageId[]): boolean {
  return from === 'po' && !keepOpen.includes(to);
}

export function navigateStep(state: NavState, to: PageId): NavStep {
  return {
    next: {
      page: to,
      history: withHistory(state, to),
      settingsOrigin: to === 'home' ? null : state.settingsOrigin,
    },
    closePurchaseOrder: leavesPurchaseOrder(state.page, to, ['po', 'po-settings', 'settings']),
  };
}

/** Opening a settings page remembers the workspace it came from. */
export function openSettingsStep(state: NavState, to: 'settings' | 'quotation-settings' | 'po-settings', origin: SettingsOrigin | null): NavState {
  return { page: to, history: withHistory(state, to), settingsOrigin: origin };
}

/** The Back button's target and the history that remains. */
export function backTarget(state: NavState): { target: PageId; history: readonly PageId[] } {
  if (state.history.length === 0) return { target: 'home', history: [] };
  return { target: state.history[state.history.length - 1], history: state.history.slice(0, -1) };
}

export function backStep(state: NavState): NavStep {
  const { target, history } = backTarget(state);
  return {
    next: { page: target, history, settingsOrigin: target === 'home' ? null : state.settingsOrigin },
    closePurchaseOrder: !isSettingsPage(state.page) && leavesPurchaseOrder(state.page, target, ['po']),
  };
}

/** The quotation or purchase-order page kept mounted, hidden, while a settings page shows. */
export function keptWorkspacePage(state: NavState): PageId | null {
  if (!isSettingsPage(state.page)) return null;
  for (let i = state.history.length - 1; i >= 0; i--) {
    const p = state.history[i];
    if (isQuotationPage(p) || isPurchaseOrderPage(p)) return p;
  }
  return null;
}
