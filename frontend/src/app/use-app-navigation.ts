// Where the window is: the page shown, the page kept behind a settings page, and the scroll
// position each page had. The moves that may leave unsaved work go through the guard.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  backStep,
  isPurchaseOrderPage,
  isSettingsPage,
  navigateStep,
  openSettingsStep,
  originOfPage,
  startNav,
  type NavState,
  type PageId,
} from './pages';

function scrollWindowTo(y: number) {
  try {
    window.scrollTo(0, y);
  } catch {
    // Some embedders refuse programmatic scrolling; the page still changes.
  }
}

export function useAppNavigation() {
  const [nav, setNav] = useState<NavState>(startNav);
  const navRef = useRef(nav);
  navRef.current = nav;
  const scrollPositions = useRef(new Map<PageId, number>());

  // Every page change goes through here so the state and its ref never disagree.
  const commitNav = useCallback((next: NavState) => {
    navRef.current = next;
    setNav(next);
  }, []);

  const rememberScroll = useCallback(() => {
    scrollPositions.current.set(navRef.current.page, window.scrollY ?? 0);
  }, []);

  // Leaving the purchase-order page closes the open order; the workspace comes later in
  // this root than the navigation that needs it.
  const closePurchaseOrderRef = useRef<() => void>(() => {});

  const navigate = useCallback(
    (to: PageId) => {
      rememberScroll();
      const step = navigateStep(navRef.current, to);
      if (step.closePurchaseOrder) closePurchaseOrderRef.current();
      commitNav(step.next);
    },
    [rememberScroll, commitNav],
  );

  useEffect(() => {
    scrollWindowTo(scrollPositions.current.get(nav.page) ?? 0);
  }, [nav.page]);

  const openQuotationSettings = useCallback(() => {
    rememberScroll();
    commitNav(openSettingsStep(navRef.current, 'quotation-settings', 'quotation'));
  }, [rememberScroll, commitNav]);

  const openPurchaseOrderSettings = useCallback(() => {
    rememberScroll();
    commitNav(openSettingsStep(navRef.current, 'po-settings', 'purchase-order'));
  }, [rememberScroll, commitNav]);

  const showPage = useCallback((to: PageId) => commitNav({ ...navRef.current, page: to }), [commitNav]);

  return {
    nav,
    navRef,
    scrollPositions,
    commitNav,
    rememberScroll,
    closePurchaseOrderRef,
    navigate,
    openQuotationSettings,
    openPurchaseOrderSettings,
    showPage,
  };
}

export type AppNavigation = ReturnType<typeof useAppNavigation>;

/** The moves that ask first when the page being left holds unsaved work. */
export function useGuardedNavigation(navigation: AppNavigation, guard: { request: (target: PageId, after?: () => void) => void }) {
  const { navRef, rememberScroll, commitNav, closePurchaseOrderRef } = navigation;

  const openAccountSettings = useCallback(() => {
    const goOn = () => {
      rememberScroll();
      const s = navRef.current;
      commitNav(openSettingsStep(s, 'settings', originOfPage(s.page, s.settingsOrigin)));
    };
    if (isPurchaseOrderPage(navRef.current.page)) goOn();
    else guard.request('settings', goOn);
  }, [guard.request, rememberScroll, commitNav]);

  const onNavigate = useCallback(
    (page: PageId) => (page === 'settings' ? openAccountSettings() : guard.request(page)),
    [openAccountSettings, guard.request],
  );

  const back = useCallback(() => {
    const s = navRef.current;
    const step = backStep(s);
    const go = () => {
      rememberScroll();
      if (step.closePurchaseOrder) closePurchaseOrderRef.current();
      commitNav(step.next);
    };
    if (isSettingsPage(s.page)) go();
    else guard.request(step.next.page, go);
  }, [guard.request, rememberScroll, commitNav]);

  return { openAccountSettings, onNavigate, back };
}
