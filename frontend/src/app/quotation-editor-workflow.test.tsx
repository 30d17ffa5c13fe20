// The quotation editor as App wires it: its screen and action bar, the page's keyboard
// dispatcher and the unsaved-changes guard in front of leaving the editor.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { flushSync } from 'react-dom';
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

let editorPort: ReturnType<typeof useQuotationEditor>['port'];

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
  editorPort = editor.port;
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
let prepared: number;
let toast: Mock<(type: string, message: string) => void>;
let refusal: string | null;
let saving: { promise: Promise<number>; resolve: (id: number) => void };
beforeEach(() => {
  refusal = null;
  let resolve!: (id: number) => void;
  saving = { promise: new Promise<number>((r) => (resolve = r)), resolve: (id) => resolve(id) };
  prepared = 0;
  host = installHost({
    Quotation: {
      ClearRevisionContext: async () => undefined,
      ClearDraftContext: async () => undefined,
      Prepare: async () => {
        prepared++;
        if (refusal !== null) throw refusal;
      },
      GetCustomerPreview: async () => new backend.CustomerPreview({}),
      GetInternalBreakdown: async () => new backend.InternalBreakdown({}),
      GetQuotationPreviewHTML: async () => '<p>preview</p>',
      Export: async () => new backend.ExportedQuotation({ QuoteNumber: '1507260042', Revision: 0, Path: '/home/ana/Pumps.pdf' }),
      SaveDraft: () => saving.promise,
      SetDraftContext: async () => undefined,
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

describe('leaving while an export is out', () => {
  const question = () => screen.queryByRole('alertdialog', { name: 'Discard unsaved changes?' });

  // The person asks to leave after the service has taken the export but before the host has
  // written the file: the editor still says "Rendering PDF…", so the work is not yet known kept.
  it.each([
    ['answered, leaves without the question and keeps the exported work', true, false, 'home'],
    ['refused, still asks: the work was not kept', false, true, 'create'],
  ])('an export %s', async (_n, answered, asked, landed) => {
    await prepare();
    let settle!: () => void;
    const held = new Promise<backend.ExportedQuotation>((resolve, reject) => {
      settle = () =>
        answered ? resolve(new backend.ExportedQuotation({ QuoteNumber: '1507260042', Revision: 1, Path: '/home/ana/Pumps.pdf' })) : reject('disk full');
    });
    host.calls.Quotation.Export = vi.fn(() => held);
    await act(async () => fireEvent.click(button('Export PDF')));
    expect(screen.getByText('Rendering PDF…')).toBeTruthy();
    fireEvent.click(button('Go home'));
    expect(question()).not.toBeNull();

    await act(async () => settle());
    expect(question() !== null).toBe(asked);
    expect(screen.getByTestId('page').textContent).toBe(landed);
    expect(subject().value).toBe('Pumps');
  });
});

describe('saving a draft', () => {
  const leave = () => {
    fireEvent.click(button('Go home'));
    return screen.queryByRole('alertdialog', { name: 'Discard unsaved changes?' });
  };

  it('leaves nothing unsaved: only a change made since the save is', async () => {
    fireEvent.click(button('Save draft'));
    await act(async () => saving.resolve(7));
    expect(leave()).toBeNull();
    expect(screen.getByTestId('page').textContent).toBe('home');
  });

  it('says "Saving…" while the save is out; then, unchanged, says why it cannot save again, beside the button and to the keyboard', async () => {
    const reasonOf = (b: HTMLElement) => document.getElementById(b.getAttribute('aria-describedby') ?? '')?.textContent ?? '';
    fireEvent.click(button('Save draft'));
    const saveButton = button('Saving…');
    expect(saveButton.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(saveButton);
    await act(async () => saving.resolve(7));
    expect(host.calls.Quotation.SaveDraft).toHaveBeenCalledTimes(1);

    const update = button('Update draft');
    expect(update).toBe(saveButton); // the same element throughout: a focus on it stays
    // Out of use, yet reachable with Tab, and its reason is on the page beside it, not in a tooltip.
    expect(update.disabled).toBe(false);
    expect(update.tabIndex).toBe(0);
    expect(update.getAttribute('aria-disabled')).toBe('true');
    expect(reasonOf(update)).toBe('No changes since the draft was saved');
    expect(screen.getByText('No changes since the draft was saved')).toBeTruthy();
    expect(update.title).toBe('');
    // The bar beside it does not offer what the button refuses.
    expect(screen.queryByText(/save again to update it/)).toBeNull();
    expect(screen.getByText(/^Draft saved /)).toBeTruthy();
    fireEvent.click(update);
    expect(host.calls.Quotation.SaveDraft).toHaveBeenCalledTimes(1);

    type(recipient(), 'Budi Santoso');
    expect(update.hasAttribute('aria-disabled')).toBe(false);
    expect(update.hasAttribute('aria-describedby')).toBe(false);
    expect(screen.getByText(/save again to update it/)).toBeTruthy();
  });

  it('counts a change made while the save was out, which the draft does not hold', async () => {
    fireEvent.click(button('Save draft'));
    type(recipient(), 'Budi Santoso'); // typed before the save's answer: not in the draft
    await act(async () => saving.resolve(7));
    expect(leave()).toBeTruthy();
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

describe('typing at once into the field a refusal focused', () => {
  // A browser runs the page's pending work (its microtasks) after each listener of a key's input
  // event: a listener added after the page's own does here what the browser does between them.
  const renderBetweenListeners = (element: HTMLElement) => element.addEventListener('input', () => flushSync(() => {}));
  const typeKeys = (element: HTMLInputElement | HTMLTextAreaElement, text: string) => {
    for (const key of text) {
      Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value')!.set!.call(element, element.value + key);
      act(() => void element.dispatchEvent(new InputEvent('input', { bubbles: true, data: key, inputType: 'insertText' })));
    }
  };

  it.each([
    ['the host refuses a blank recipient', 'recipient name are required', () => recipient(), '', 'Budi', 'Budi'],
    ['the host refuses a blank subject', 'subject is required', () => subject(), '', 'qwer', 'qwer'],
    ['the page refuses a fractional quantity', null, () => screen.getByLabelText('Quantity for line 1') as HTMLInputElement, '1,5', '0', '1,50'],
    ['the host refuses a line', 'item 1: description contains an invisible character; remove it', () => screen.getByLabelText('Description for line 1') as HTMLTextAreaElement, 'Pump', 's', 'Pumps'],
  ])('keeps every key when %s', async (_n, message, field, start, typed, kept) => {
    refusal = message;
    type(field(), start);
    subject().focus();
    await act(async () => fireEvent.click(button('Prepare')));
    expect(document.activeElement).toBe(field());
    expect(screen.queryByRole('alert')).not.toBeNull();

    renderBetweenListeners(field());
    typeKeys(field(), typed);
    expect(field().value).toBe(kept);
  });
});

describe('refusals that point at their field', () => {
  const quantity = (where: string) => screen.getByLabelText(`Quantity for ${where}`) as HTMLInputElement;
  const statusText = (text: string) => screen.queryByText(text, { selector: '.sticky *' });

  // A decimal separator in a whole quantity used to be dropped, so "1,5" became 15.
  it.each([
    ['1,5', 'line 1'],
    ['1.5', 'line 1'],
  ])('a quantity typed as %s stays as typed and is refused before the host reads it', async (typed, where) => {
    type(quantity(where), typed);
    expect(quantity(where).value).toBe(typed);
    expect(quantity(where).getAttribute('aria-invalid')).toBe('true');
    recipient().focus();
    await act(async () => fireEvent.click(button('Prepare')));

    const message = 'Line 1: quantity must be a whole number. Write it without a decimal point or comma, for example 2 or 15.';
    expect(prepared).toBe(0);
    expect(toast).toHaveBeenCalledWith('error', message);
    expect(statusText(message)).not.toBeNull();
    expect(document.activeElement).toBe(quantity(where));

    type(quantity(where), '15');
    expect(quantity(where).getAttribute('aria-invalid')).toBeNull();
    await prepare();
    expect(prepared).toBe(1);
  });

  it('a part of a split line is named with its line', async () => {
    act(() =>
      editorPort.loadEditorState({
        items: [
          { key: 1, description: 'Panel', qty: '1', subItems: [
            { id: 1, description: 'Cabinet', qty: '2', unitCost: '100' },
            { id: 2, description: 'Cables', qty: '2,5', unitCost: '10' },
          ] },
        ],
        details: { subject: 'Pumps', recipientName: 'Budi' },
        customerId: 2,
      }),
    );
    await act(async () => fireEvent.click(button('Prepare')));
    expect(prepared).toBe(0);
    expect(toast).toHaveBeenCalledWith('error', 'Line 1, sub-item 2: quantity must be a whole number. Write it without a decimal point or comma, for example 2 or 15.');
    expect(document.activeElement).toBe(quantity('sub-item 2 of line 1'));
  });

  it('a refused whole-quotation discount brings the focus to the discount in the summary', async () => {
    refusal = 'discount percent cannot be greater than 100';
    act(() =>
      editorPort.loadEditorState({
        items: [{ key: 1, description: 'Pump set', qty: '1', unitPrice: '1000' }],
        details: { subject: 'Pumps', recipientName: 'Budi', discountPercent: 150 },
        customerId: 2,
      }),
    );
    recipient().focus();
    await act(async () => fireEvent.click(button('Prepare')));
    expect(prepared).toBe(1);
    expect(document.activeElement?.textContent).toMatch(/^Discount 150%/);
  });
});
