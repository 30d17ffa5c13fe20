import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import type { backend } from '../bindings/models';
import { cx } from '../components';
import { ProductMark } from '../components/product-mark';
import { countText } from '../lib/count';
import { AccountMenu, type AccountMenuItem } from './account-menu';
import { countBadge } from './bell';
import { defaultCompanyName } from './company-data';
import { NotificationBell } from './notification-bell';
import { loadReviewItems } from './review-items';
import {
  isTabCurrent,
  originOfPage,
  pagesRelated,
  tabsFor,
  workspaceForPage,
  workspaceTitle,
  type PageId,
  type SettingsOrigin,
} from './pages';

export interface AppShellProps {
  page: PageId;
  onNavigate: (page: PageId) => void;
  draftCount?: number;
  companyName?: string;
  children?: ReactNode;
  actionBar?: ReactNode;
  user?: backend.AuthUserDTO;
  onSignOut?: () => void;
  onBack?: () => void;
  onOpenQuotationSettings?: () => void;
  onOpenPurchaseOrderSettings?: () => void;
  settingsOrigin?: SettingsOrigin | null;
  inert?: boolean;
}

const settingsWorkspaces = new Set(['account', 'quotation-settings', 'purchase-order-settings']);

function BackIcon() {
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M10 3.5L5.5 8l4.5 4.5" />
    </svg>
  );
}

function draftsBadgeLabel(count: number): string {
  return `${countText(count)} saved draft${count === 1 ? '' : 's'}`;
}

/** The frame around every signed-in page: header, tabs, account menu, main area, action bar. */
export function AppShell({
  page,
  onNavigate,
  draftCount = 0,
  companyName = defaultCompanyName,
  children,
  actionBar,
  user,
  onSignOut,
  onBack,
  onOpenQuotationSettings,
  onOpenPurchaseOrderSettings,
  settingsOrigin = null,
  inert = false,
}: AppShellProps) {
  const workspace = workspaceForPage(page);
  const headerRef = useRef<HTMLElement>(null);
  const [headerHeight, setHeaderHeight] = useState(64);
  const [anim, setAnim] = useState<{ page: PageId; variant: 'a' | 'b' }>({ page, variant: 'b' });

  // The entrance replays only between unrelated pages; switching the class restarts it.
  if (anim.page !== page) {
    setAnim({ page, variant: pagesRelated(anim.page, page) ? anim.variant : anim.variant === 'a' ? 'b' : 'a' });
  }

  // A page change that removes the focused control (a Home tile, the sign-in button) leaves the
  // focus nowhere, and the next Tab would start past the end of the page; the main area takes it
  // instead. A screen that placed the focus itself keeps it: its effects run before this one.
  useEffect(() => {
    const active = document.activeElement;
    if (active === null || active === document.body) document.getElementById('main-content')?.focus({ preventScroll: true });
  }, [page]);

  useLayoutEffect(() => {
    const header = headerRef.current;
    if (!header) return;
    const measure = () => setHeaderHeight(Math.max(0, Math.round(header.getBoundingClientRect().height)));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(header);
    return () => observer.disconnect();
  }, []);

  const origin = originOfPage(page, settingsOrigin);
  const menuGroups: AccountMenuItem[][] = [[{ label: 'Account settings', onSelect: () => onNavigate('settings') }]];
  if (origin === 'quotation' && onOpenQuotationSettings) {
    menuGroups.push([{ label: 'Quotation settings', onSelect: onOpenQuotationSettings }]);
  } else if (origin === 'purchase-order' && onOpenPurchaseOrderSettings) {
    menuGroups.push([{ label: 'Purchase Order settings', onSelect: onOpenPurchaseOrderSettings }]);
  }
  menuGroups.push([{ label: 'Sign out', onSelect: () => onSignOut?.() }]);

  const tabs = tabsFor(workspace);
  const inSettings = workspace !== null && settingsWorkspaces.has(workspace);

  return (
    <div
      data-app-shell=""
      data-workspace={workspace ?? 'home'}
      data-settings-origin={inSettings ? (settingsOrigin ?? undefined) : undefined}
      inert={inert || undefined}
      aria-hidden={inert || undefined}
      style={{ '--shell-header-h': `${headerHeight}px` } as React.CSSProperties}
      className="flex min-h-full flex-1 flex-col"
    >
      <a
        href="#main-content"
        className="skip-link"
        onClick={(e) => {
          // Focus moves without touching the address, which the shell keeps fixed.
          e.preventDefault();
          document.getElementById('main-content')?.focus();
        }}
      >
        Skip to main content
      </a>
      <header ref={headerRef} className="sticky top-0 z-30 border-b border-rule bg-paper/90 backdrop-blur-[8px]">
        <div className="mx-auto flex min-h-16 w-full max-w-[1560px] flex-wrap items-center gap-x-4 gap-y-2 px-6 py-2">
          {workspace === null ? (
            <div className="flex items-center gap-2.5">
              <ProductMark height={36} />
              <h1 className="text-[17px] font-semibold tracking-[-0.03em] text-ink-950">Kivo</h1>
              <span aria-hidden="true" className="text-ink-200">|</span>
              <span className="text-small text-ink-500">Quotations &amp; purchase orders</span>
            </div>
          ) : (
            <div className="flex items-center gap-3">
              <button
                type="button"
                aria-label={inSettings ? 'Back' : 'Back to Home'}
                onClick={() => (onBack ? onBack() : onNavigate('home'))}
                className="flex h-9 w-9 items-center justify-center rounded-lg border border-rule bg-white text-ink-700 hover:border-ink-300 hover:text-ink-900"
              >
                <BackIcon />
              </button>
              <h1 className="text-[17px] font-semibold text-ink-900">{workspaceTitle(workspace)}</h1>
            </div>
          )}
          {tabs.length > 0 && (
            <nav
              aria-label="Primary"
              data-tutorial={workspace === 'quotation' ? 'quotation-tabs' : workspace === 'purchase-order' ? 'po-tabs' : undefined}
              className="flex items-center gap-1 rounded-lg bg-paper-muted p-0.5"
            >
              {tabs.map((tab) => {
                const current = isTabCurrent(tab.page, page);
                const showBadge = tab.page === 'drafts' && !current && draftCount > 0;
                return (
                  <button
                    key={tab.page}
                    type="button"
                    aria-current={current ? 'page' : undefined}
                    onClick={() => onNavigate(tab.page)}
                    className={cx(
                      'flex items-center gap-1.5 rounded-md px-3 py-1.5 text-small font-medium transition',
                      current ? 'bg-ink-900 text-white' : 'text-ink-600 hover:bg-white hover:text-ink-900',
                    )}
                  >
                    {tab.label}
                    {showBadge && (
                      <span
                        aria-label={draftsBadgeLabel(draftCount)}
                        className="flex min-w-5 items-center justify-center rounded-full bg-accent-100 px-1.5 text-micro font-semibold text-accent-800"
                      >
                        {countBadge(draftCount, 99)}
                      </span>
                    )}
                  </button>
                );
              })}
            </nav>
          )}
          <div className="ml-auto flex items-center gap-3">
            <span className="hidden max-w-[220px] truncate text-micro uppercase tracking-[0.16em] text-ink-500 lg:block">
              {companyName}
            </span>
            {user && (
              <>
                <NotificationBell
                  user={user}
                  onOpenTeam={user.Role === 'admin' ? () => onNavigate('admin-team') : undefined}
                  loadReviewItems={user.Role === 'admin' ? loadReviewItems : undefined}
                />
                <AccountMenu user={user} groups={menuGroups} />
              </>
            )}
          </div>
        </div>
      </header>
      <main
        id="main-content"
        tabIndex={-1}
        className={cx(
          'mx-auto w-full max-w-[1560px] flex-1 px-6 py-6 outline-none',
          anim.variant === 'a' ? 'animate-page-in-a' : 'animate-page-in-b',
          actionBar !== undefined && actionBar !== null && 'pb-24',
        )}
      >
        {children}
      </main>
      {actionBar !== undefined && actionBar !== null && (
        <section aria-label="Actions" className="sticky bottom-0 z-30 border-t border-rule bg-paper/95 shadow-rail backdrop-blur-[8px]">
          <div className="mx-auto flex w-full max-w-[1560px] flex-wrap items-center gap-3 px-6 py-3">{actionBar}</div>
        </section>
      )}
    </div>
  );
}
