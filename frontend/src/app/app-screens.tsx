// What each page of the window shows. App owns the state; this only chooses the screen and
// wires it to that state.
import type { ReactNode } from 'react';
import type { backend } from '../bindings/models';
import { AccountSettingsPage } from '../features/account/account-settings-page';
import { AdminDashboard, adminTabForPage } from '../features/admin';
import { DraftsPage, QuotationArchivePage, QuotationDetailPage } from '../features/archive';
import { HomePage } from '../features/home/home-page';
import { NoteView, QuotationEditorScreen, type QuotationEditor } from '../features/quotation';
import { PurchaseOrderSettingsPage } from '../features/settings/purchase-order-settings-page';
import { QuotationSettingsPage } from '../features/settings/quotation-settings-page';
import type { useDeviceSettings } from '../features/settings/use-device-settings';
import { QuotationTutorialSandbox, type useFeaturesTutorialController } from '../features/tutorial';
import { CurrencyUnavailableCard } from './banners';
import { isAdminPage, isPurchaseOrderPage, type PageId } from './pages';
import { loadOccupancy, type usePurchaseOrderArea } from './purchase-order-area';
import type { useCompanyData } from './use-company-data';
import type { useSession } from './use-session';

export interface ScreenContext {
  user: backend.AuthUserDTO;
  isAdmin: boolean;
  guard: { request: (target: PageId, after?: () => void) => void };
  company: ReturnType<typeof useCompanyData>;
  device: ReturnType<typeof useDeviceSettings>;
  session: ReturnType<typeof useSession>;
  quotation: QuotationEditor;
  purchaseOrders: ReturnType<typeof usePurchaseOrderArea>;
  tutorial: ReturnType<typeof useFeaturesTutorialController>;
  detailTarget: { id: number; revision: number } | null;
  openDetail: (id: number, revision: number) => void;
  showPage: (page: PageId) => void;
  setCompanyDirty: (dirty: boolean) => void;
}

export function renderScreen(p: PageId, context: ScreenContext): ReactNode {
  const { user, isAdmin, guard, company, device, session, quotation, purchaseOrders, tutorial, detailTarget, openDetail, showPage, setCompanyDirty } = context;
  const currencyMissing = company.companyCurrency === null;
  const retryCatalogue = company.loadCatalogue;

  if (p === 'home') {
    return (
      <HomePage
        isAdmin={isAdmin}
        onOpenQuotation={() => guard.request('create')}
        onOpenPurchaseOrder={() => guard.request('po')}
        onOpenAdmin={() => guard.request('admin-clients')}
      />
    );
  }
  if ((p === 'archive' || p === 'detail') && currencyMissing) {
    return <CurrencyUnavailableCard code={company.currencyCode} onRetry={retryCatalogue} />;
  }
  if (p === 'create' && tutorial.activeTour === 'quotation' && company.companyCurrency !== null) {
    return (
      <QuotationTutorialSandbox
        currency={company.companyCurrency}
        canonicalUnit={company.canonicalUnit}
        uomOptions={company.units ?? []}
        uomPendingLabel={company.unitsError ? 'Units unavailable' : 'Loading units…'}
      />
    );
  }
  if (p === 'create') {
    return (
      <QuotationEditorScreen
        editor={quotation}
        customerOptions={company.customerOptions}
        currency={company.companyCurrency}
        currencyCode={company.currencyCode}
        units={company.units}
        unitsError={company.unitsError}
        onReloadUnits={company.loadUnits}
        onReloadCatalogue={retryCatalogue}
      />
    );
  }
  if (p === 'drafts') {
    return <DraftsPage onOpenDraft={(id) => void quotation.openDraft(id)} onNewQuotation={quotation.startNewQuotation} />;
  }
  if (p === 'detail' && detailTarget !== null) {
    return (
      <QuotationDetailPage
        quotationID={detailTarget.id}
        revision={detailTarget.revision}
        currency={company.companyCurrency ?? undefined}
        catalogue={company.catalogue}
        onBack={() => showPage('archive')}
        onEdit={(record) => void quotation.editRevision(record)}
        onCreatePurchaseOrder={purchaseOrders.flow.createFromQuotation}
        onOpenPurchaseOrder={(id) => void purchaseOrders.flow.openPurchaseOrder(id)}
        loadOccupancy={loadOccupancy}
        renderNote={(source) => <NoteView source={source} />}
      />
    );
  }
  if (p === 'archive' || p === 'detail') {
    return (
      <QuotationArchivePage
        currency={company.companyCurrency ?? undefined}
        catalogue={company.catalogue}
        isAdmin={isAdmin}
        onNewQuotation={quotation.startNewQuotation}
        onOpenQuotation={openDetail}
      />
    );
  }
  if (isPurchaseOrderPage(p)) return purchaseOrders.render(p);
  if (isAdminPage(p)) {
    return (
      <AdminDashboard
        tab={adminTabForPage(p)}
        onCompanyChanged={() => {
          company.loadCompany();
          company.loadUnits();
        }}
        onCompanyDirtyChange={setCompanyDirty}
      />
    );
  }
  if (p === 'settings') {
    return (
      <AccountSettingsPage
        isAdmin={isAdmin}
        user={user}
        onProfileChanged={(next) => session.setUser((current) => (current === null ? null : next))}
      />
    );
  }
  if (p === 'quotation-settings') {
    return (
      <QuotationSettingsPage
        settings={device.settings.quotation}
        onChange={device.saveQuotation}
        onClear={device.clearQuotation}
        onReplayTutorial={() => tutorial.replay('quotation')}
      />
    );
  }
  return (
    <PurchaseOrderSettingsPage
      settings={device.settings.purchaseOrder}
      onChange={device.savePurchaseOrder}
      onClear={device.clearPurchaseOrder}
      onReplayTutorial={() => tutorial.replay('purchase-order')}
    />
  );
}
