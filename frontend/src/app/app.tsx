import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useToast } from '../components';
import { SignInScreen } from '../features/account/sign-in-screen';
import { QuotationActionBar, useQuotationEditor } from '../features/quotation';
import { useDeviceSettings } from '../features/settings/use-device-settings';
import { useFeaturesTutorialController } from '../features/tutorial';
import { UpdateBanner, updateBannerShows } from '../features/update/update-banner';
import { useUpdateCheck } from '../features/update/use-update-check';
import { useWhatsNew } from '../features/update/use-whats-new';
import { WhatsNewDialog } from '../features/update/whats-new-dialog';
import { forgetSessionMemory } from '../lib/session-memory';
import { renderScreen } from './app-screens';
import { AppShell } from './app-shell';
import { RecoveryBanner, SessionExpiryBanner } from './banners';
import { DiscardChangesDialog } from './discard-changes-dialog';
import type { EditorPort } from './editor-port';
import { effectivePage, isPurchaseOrderPage, isQuotationPage, keptWorkspacePage, startNav, type PageId } from './pages';
import { usePurchaseOrderArea, type PurchaseOrderTutorial } from './purchase-order-area';
import { expiryMinutesLeft } from './session';
import { ShortcutHelpDialog } from './shortcut-help-dialog';
import { useCompanyData } from './use-company-data';
import { useAppNavigation, useGuardedNavigation } from './use-app-navigation';
import { usePageKeys } from './use-page-keys';
import { useRecovery } from './use-recovery';
import { useSession } from './use-session';
import { describeUnsaved, repairDescription } from './guard';
import { useUnsavedChangesGuard } from './use-unsaved-changes-guard';

function Band({ children }: { children: ReactNode }) {
  return <div className="mx-auto w-full max-w-[1560px] px-6 pt-3">{children}</div>;
}

/** The page's root: the session, company data, navigation and everything that outlives one screen. */
export function App() {
  // The editor needs the session and company data, which need the workspace reset, which
  // needs the editor: the reset reaches it through this ref.
  const editorRef = useRef<EditorPort | null>(null);
  const navigation = useAppNavigation();
  const { nav, navRef, scrollPositions, commitNav, closePurchaseOrderRef, navigate, openQuotationSettings, openPurchaseOrderSettings, showPage } = navigation;
  const [companyDirty, setCompanyDirty] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [detailTarget, setDetailTarget] = useState<{ id: number; revision: number } | null>(null);

  const resetWorkspace = useCallback(() => {
    editorRef.current?.reset();
    closePurchaseOrderRef.current();
    setCompanyDirty(false);
    scrollPositions.current.clear();
    commitNav(startNav);
  }, [commitNav]);

  const session = useSession(resetWorkspace);
  const { user } = session;
  const signedIn = user !== null;
  const isAdmin = user?.Role === 'admin';
  const company = useCompanyData(signedIn);
  const device = useDeviceSettings(user?.ID ?? null);
  const { pushToast } = useToast();
  const clearRecoveryRef = useRef<(id: number | null) => void>(() => {});
  const { setDraftCount } = company;
  // Mirrors the running quotation tour, whose controller needs state only available further down.
  const [quotationPractice, setQuotationPractice] = useState(false);
  const quotation = useQuotationEditor({
    userId: user?.ID ?? 0,
    customerOptions: company.customerOptions,
    currencyCode: company.currencyCode,
    currency: company.companyCurrency,
    units: company.units,
    canonicalUnit: company.canonicalUnit,
    defaults: device.settings.quotation,
    toast: pushToast,
    openEditor: useCallback(() => commitNav({ ...navRef.current, page: 'create' }), [commitNav]),
    clearRecovery: (id) => clearRecoveryRef.current(id),
    onDraftCountChange: (delta) => setDraftCount((n) => Math.max(0, n + delta)),
    recoverySnapshots: false,
    practice: quotationPractice,
  });
  const editor = quotation.port;
  editorRef.current = editor;
  const recovery = useRecovery(user?.ID ?? null, editor);
  // Set while the editor takes a user's device defaults: that reset starts no new work, so it
  // must not clear the recovery snapshot the same sign-in is about to offer.
  const takingDefaults = useRef(false);
  clearRecoveryRef.current = (id) => {
    if (!takingDefaults.current) recovery.clearSnapshot(id);
  };

  // The first time a user's own device settings are in place, a clean editor takes their
  // quotation defaults; work in progress, an open draft or a revision being edited is left alone.
  const defaultsSeen = useRef(new Set<number>());
  const { loadedFor } = device;
  useEffect(() => {
    if (loadedFor === null || defaultsSeen.current.has(loadedFor)) return;
    defaultsSeen.current.add(loadedFor);
    if (quotation.dirty || quotation.draftId !== 0 || quotation.revisionContext !== null) return;
    takingDefaults.current = true;
    try {
      quotation.reset();
    } finally {
      takingDefaults.current = false;
    }
    // Only a newly loaded user's settings count; the editor's state is read as it is then.
  }, [loadedFor]);
  // Lists screens keep between visits belong to this session; nobody signed in, nothing kept.
  useEffect(() => {
    if (!signedIn) forgetSessionMemory();
  }, [signedIn]);
  const update = useUpdateCheck(signedIn);
  const whatsNew = useWhatsNew(signedIn);

  // Whether the purchase-order page holds a source repair; the workspace below keeps it current.
  const repairingRef = useRef(false);
  const guard = useUnsavedChangesGuard(nav.page, navigate, {
    dirtyPages: { create: editor.dirty, 'admin-company': companyDirty },
    onDiscard: (page) => {
      if (page === 'create') editor.reset();
      if (page === 'admin-company') setCompanyDirty(false);
    },
    describe: (page) => (page === 'po' && repairingRef.current ? repairDescription : describeUnsaved(page, quotation.draftSavedAt !== null)),
  });

  const { loadDraftCount } = company;
  useEffect(() => {
    if (signedIn && nav.page === 'drafts') loadDraftCount();
  }, [signedIn, nav.page, loadDraftCount]);

  const { loadCustomers } = company;
  useEffect(() => {
    if (signedIn && nav.page === 'create') loadCustomers();
  }, [signedIn, nav.page, loadCustomers]);

  const { openAccountSettings, onNavigate, back } = useGuardedNavigation(navigation, guard);

  const { clearSnapshot } = recovery;
  const signOut = useCallback(() => {
    guard.request(effectivePage(navRef.current.page, isAdmin), () => {
      void session.signOut((leaving) => clearSnapshot(leaving?.ID ?? null));
    });
  }, [guard.request, isAdmin, session.signOut, clearSnapshot]);

  // The tutorial controller needs the purchase-order area's picker state, the area needs the tour.
  const poTutorialRef = useRef<PurchaseOrderTutorial | null>(null);
  const purchaseOrders = usePurchaseOrderArea({
    user,
    isAdmin,
    catalogue: company.catalogue,
    companyCurrency: company.companyCurrency,
    currencyCode: company.currencyCode,
    units: company.units,
    settings: device.settings,
    guard,
    navigate,
    showPage,
    pushToast,
    tutorial: poTutorialRef,
  });
  closePurchaseOrderRef.current = purchaseOrders.workspace.close;
  repairingRef.current = purchaseOrders.workspace.phase === 'repair';

  const tutorial = useFeaturesTutorialController({
    userId: user?.ID ?? null,
    checkingSession: session.checking,
    page: nav.page,
    helpOpen,
    whatsNewWaiting: whatsNew.notes.length > 0,
    sourcePickerOpen: purchaseOrders.flow.pickerOpen,
    navigate: (to) =>
      to === 'quotation-settings' ? openQuotationSettings() : to === 'po-settings' ? openPurchaseOrderSettings() : navigate(to as PageId),
    notify: pushToast,
    currencyCode: company.currencyCode,
    blankDraft: () => purchaseOrders.blankDraft,
    purchaseOrderPracticeReady: true,
  });
  poTutorialRef.current = tutorial;
  useLayoutEffect(() => setQuotationPractice(tutorial.activeTour === 'quotation'), [tutorial.activeTour]);

  usePageKeys({
    // While the source picker is open every key is its own.
    enabled: signedIn && !purchaseOrders.flow.pickerOpen,
    page: nav.page,
    isAdmin,
    guardPending: guard.pendingPage !== null,
    keepEditing: guard.keepEditing,
    request: guard.request,
    openAccountSettings,
    editor,
    closeWhatsNew: whatsNew.notes.length > 0 ? whatsNew.dismiss : null,
    closeHelp: helpOpen ? () => setHelpOpen(false) : null,
    toggleHelp: () => setHelpOpen((o) => !o),
    showPage,
  });

  if (session.checking) {
    return (
      <div className="flex min-h-full items-center justify-center">
        <div role="status" aria-label="Checking session" className="h-8 w-48 animate-pulse rounded-lg bg-paper-muted" />
      </div>
    );
  }

  if (user === null) {
    return <SignInScreen onSignedIn={session.signIn} sessionEnded={session.sessionEnded} />;
  }

  const page = effectivePage(nav.page, isAdmin);
  const minutesLeft = expiryMinutesLeft(session.canRenew, session.expiresAt, session.lastCheckAt);
  const screenFor = (p: PageId): ReactNode =>
    renderScreen(p, {
      user,
      isAdmin,
      guard,
      company,
      device,
      session,
      quotation,
      purchaseOrders,
      tutorial,
      detailTarget,
      openDetail: (id: number, revision: number) => {
        setDetailTarget({ id, revision });
        commitNav({ ...navRef.current, page: 'detail' });
      },
      showPage,
      setCompanyDirty,
    });

  // The workspace page kept behind a settings page and the page shown stay in one keyed list, so
  // moving between them never remounts a screen (which would drop its unsaved state and reload it).
  const kept = keptWorkspacePage(nav);
  const keptShown = kept !== null && kept !== page && (isQuotationPage(kept) || isPurchaseOrderPage(kept));
  const screens: PageId[] = keptShown ? [kept, page] : [page];

  return (
    <>
      {/* Banners and shell share the window's height, so a banner never makes a short page scroll. */}
      <div className="flex min-h-full flex-col">
        {recovery.offer && (
          <Band>
            <RecoveryBanner
              label={recovery.offer.label}
              busy={recovery.busy}
              error={recovery.error}
              onRestore={recovery.restore}
              onDiscard={() => void recovery.discard()}
            />
          </Band>
        )}
        {minutesLeft !== null && (
          <Band>
            <SessionExpiryBanner
              minutesLeft={minutesLeft}
              busy={session.renewBusy}
              error={session.renewError}
              onRenew={() => void session.renew()}
            />
          </Band>
        )}
        {updateBannerShows(update.state) && (
          <Band>
            <UpdateBanner state={update.state} onDismiss={update.dismiss} />
          </Band>
        )}
        <AppShell
          page={page}
          onNavigate={onNavigate}
          draftCount={company.draftCount}
          companyName={company.companyName}
          user={user}
          onSignOut={signOut}
          onBack={back}
          onOpenQuotationSettings={openQuotationSettings}
          onOpenPurchaseOrderSettings={openPurchaseOrderSettings}
          settingsOrigin={nav.settingsOrigin}
          inert={guard.pendingPage !== null}
          actionBar={
            page === 'create' ? (
              <QuotationActionBar editor={quotation} />
            ) : isPurchaseOrderPage(page) && purchaseOrders.actionBar ? (
              purchaseOrders.actionBar
            ) : undefined
          }
        >
          {screens.map((p) => (
            <div key={p} style={{ display: p === page ? 'contents' : 'none' }}>
              {screenFor(p)}
            </div>
          ))}
        </AppShell>
      </div>
      {helpOpen && <ShortcutHelpDialog onClose={() => setHelpOpen(false)} />}
      <WhatsNewDialog notes={whatsNew.notes} onDismiss={whatsNew.dismiss} />
      {purchaseOrders.flow.picker}
      {tutorial.overlay}
      {guard.pendingPage !== null && (
        <DiscardChangesDialog
          onKeepEditing={guard.keepEditing}
          onDiscard={guard.discard}
          returnFocus={guard.pendingReturnFocus}
          description={guard.pendingDescription}
        />
      )}
    </>
  );
}
