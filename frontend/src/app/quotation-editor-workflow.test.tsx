// The quotation editor as App wires it: its screen and action bar, the page's keyboard
// dispatcher and the unsaved-changes guard in front of leaving the editor.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { backend } from '../bindings/models';
import { baseCurrency } from '../features/quotation/currency';
import { QuotationActionBar, QuotationEditorScreen } from '../features/quotation/editor-screen';
import { useQuotationEditor } from '../features/quotation/use-quotation-editor';
import { DiscardChangesDialog } from './discard-changes-dialog';
import type { PageId } from './pages';
import { installHost, type FakeHost } from '../testing/fake-host';
import { usePageKeys } from './use-page-keys';
import { useUnsavedChangesGuard } from './use-unsaved-changes-guard';

const customers = [{ value: 2, label: 'Walk-in' }];
const units = [{ value: 'Lot', label: 'Lot' }];
const nothing = () => {};

function Page({ toast }: { toast: (type: string, message: string) => void }) {
  const [page, setPage] = useState<PageId>('create');
  const editor = useQuotationEditor({
    userId: 0,
    customerOptions: customers,
    currencyCode: 'IDR',
    currency: baseCurrency,
    units,
    canonicalUnit: 'Lot',
    toast,
    recoverySnapshots: false,
  });
  const guard = useUnsavedChangesGuard(page, setPage, { dirtyPages: { create: editor.dirty }, onDiscard: editor.reset });
  usePageKeys({
    enabled: true,
    page,
    isAdmin: false,
    guardPending: guard.pendingPage !== null,
    keepEditing: guard.keepEditing,
    request: guard.request,
    openAccountSettings: nothing,
    editor: editor.port,
    closeWhatsNew: null,
    closeHelp: null,
    toggleHelp: nothing,
    showPage: setPage,
  });
  return (
    <>
      <p data-testid="page">{page}</p>
      <button onClick={() => guard.request('home')}>Go home</button>
      <QuotationEditorScreen editor={editor} customerOptions={customers} currency={baseCurrency} currencyCode="IDR" units={units} />
      <QuotationActionBar editor={editor} />
      {guard.pendingPage !== null && (
        <DiscardChangesDialog onKeepEditing={guard.keepEditing} onDiscard={guard.discard} returnFocus={null} description="" />
      )}
    </>
  );
}

const subject = () => screen.getByLabelText(/^Subject/) as HTMLInputElement;
const recipient = () => screen.getByLabelText('Recipient name') as HTMLInputElement;
const type = (element: Element, value: string) => fireEvent.change(element, { target: { value } });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const alertText = () => screen.queryByText(/is required/, { selector: '.sticky *' })?.textContent ?? null;

let host: FakeHost;
let toast: Mock<(type: string, message: string) => void>;
let refusal: string | null;
beforeEach(() => {
  refusal = null;
  host = installHost({
    Quotation: {
      ClearRevisionContext: async () => undefined,
      ClearDraftContext: async () => undefined,
      Prepare: async () => {
        if (refusal !== null) throw refusal;
      },
      GetCustomerPreview: async () => new backend.CustomerPreview({}),
      GetInternalBreakdown: async () => new backend.InternalBreakdown({}),
      GetQuotationPreviewHTML: async () => '<p>preview</p>',
      Export: async () => new backend.ExportedQuotation({ QuoteNumber: '1507260042', Revision: 0, Path: '/home/ana/Pumps.pdf' }),
    },
  });
  toast = vi.fn();
  render(<Page toast={toast} />);
  type(subject(), 'Pumps');
  type(recipient(), 'Budi');
  type(screen.getByLabelText('Description for line 1'), 'Pump set');
});
afterEach(cleanup);

async function prepare() {
  await act(async () => fireEvent.click(button('Prepare')));
  await waitFor(() => expect(button('Export PDF').disabled).toBe(false));
}

describe('exporting from the editor', () => {
  it('Ctrl+S after an edit exports nothing, as the disabled button would', async () => {
    await prepare();
    type(subject(), 'Pumps and valves');
    expect(button('Export PDF').disabled).toBe(true);

    await act(async () => fireEvent.keyDown(window, { key: 's', ctrlKey: true }));
    expect(host.calls.Quotation.Export).toBeUndefined();

    await prepare();
    await act(async () => fireEvent.keyDown(window, { key: 's', ctrlKey: true }));
    expect(host.calls.Quotation.Export).toHaveBeenCalledTimes(1);
  });

  it('leaves an exported quotation as saved work and names its number and file', async () => {
    await prepare();
    await act(async () => fireEvent.click(button('Export PDF')));
    expect(toast).toHaveBeenCalledWith('success', 'Quotation 1507260042 exported to /home/ana/Pumps.pdf.');

    fireEvent.click(button('Go home'));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(screen.getByTestId('page').textContent).toBe('home');
  });

  it('asks again once the exported quotation is changed', async () => {
    await prepare();
    await act(async () => fireEvent.click(button('Export PDF')));
    type(recipient(), 'Budi Santoso');
    fireEvent.click(button('Go home'));
    expect(screen.getByRole('alertdialog', { name: 'Discard unsaved changes?' })).toBeTruthy();
  });
});

describe('a refused prepare', () => {
  beforeEach(() => {
    refusal = 'subject is required';
  });

  it('focuses the field at fault and keeps its message until that field is changed', async () => {
    type(subject(), '');
    recipient().focus();
    await act(async () => fireEvent.click(button('Prepare')));

    expect(document.activeElement).toBe(subject());
    expect(alertText()).toBe('subject is required');
    // Another edit does not take the message away while the fault is still there.
    type(recipient(), 'Budi Santoso');
    expect(alertText()).toBe('subject is required');

    fireEvent.input(subject(), { target: { value: 'Pumps' } });
    expect(alertText()).toBeNull();
  });
});
