import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PurchaseOrderSourcePicker, type PurchaseOrderSourcePickerProps } from './source-picker';
import type { RevisionEntry, SourcePage, SourceRow, ValidationAnswer } from './source-picker-state';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const row = (id: number, over: Partial<SourceRow> = {}): SourceRow => ({
  id,
  quoteNumber: `150125000${id}`,
  subject: `Subject ${id}`,
  customerName: `Customer ${id}`,
  latestRevision: 1,
  issuedRevisionCount: 1,
  activePO: null,
  ...over,
});

const page = (quotations: SourceRow[], at = 1, totalPages = 1): SourcePage => ({
  quotations,
  page: at,
  pageSize: 15,
  total: quotations.length,
  totalPages,
});

const rows = [
  row(1),
  row(2, { activePO: { id: 20, state: 'draft' }, latestRevision: 3, issuedRevisionCount: 2 }),
  row(3, { activePO: { id: 30, state: 'saved' } }),
];

// Timers are faked for the search pause; this lets the zero-delay loads and their answers run.
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const text = (el: Element | null) => el?.textContent ?? '';
const disabled = (el: Element) => (el as HTMLButtonElement).disabled;
const button = (name: string | RegExp) => screen.getByRole('button', { name });

function setup(over: Partial<PurchaseOrderSourcePickerProps> = {}) {
  const props: PurchaseOrderSourcePickerProps = {
    open: true,
    onClose: vi.fn(),
    onConfirm: vi.fn(() => Promise.resolve()),
    onOpenDraft: vi.fn(),
    loadPage: vi.fn(() => Promise.resolve(page(rows, 1, 2))),
    loadRevisions: vi.fn(() => Promise.resolve<RevisionEntry[]>([{ revision: 1, issuedAt: '2025-03-10T03:00:00Z' }])),
    validate: vi.fn(() => Promise.resolve<ValidationAnswer>({ valid: true, reason: '' })),
    ...over,
  };
  const view = render(<PurchaseOrderSourcePicker {...props} />);
  return { props, ...view };
}

async function toConfirmStep() {
  fireEvent.click(button('Quotation 1501250001, Customer 1'));
  await settle();
  fireEvent.click(button('Continue to confirmation'));
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('PurchaseOrderSourcePicker', () => {
  it('walks from a quotation to its only revision and confirms the exact source', async () => {
    const { props } = setup();
    await settle();
    expect(props.loadPage).toHaveBeenCalledWith({ page: 1, search: '', hideUsed: false });
    expect(screen.getByRole('dialog', { name: 'Select a quotation for the purchase order' })).toBeTruthy();
    expect(text(screen.getByRole('heading'))).toBe('Select a quotation');
    expect(screen.getByText('Page 1 of 2')).toBeTruthy();

    const draftRow = button('Quotation 1501250002, Customer 2');
    expect(disabled(draftRow)).toBe(true);
    expect(text(draftRow)).toContain('Draft purchase order in progress');
    expect(text(draftRow)).toContain('Revision 3 ·2 issued revisions');
    expect(text(button('Quotation 1501250003, Customer 3'))).toContain('PO already exists');
    fireEvent.click(button('Open draft for Quotation 1501250002'));
    expect(props.onOpenDraft).toHaveBeenCalledWith({ id: 20, state: 'draft' });
    expect(screen.queryByRole('button', { name: 'Open draft for Quotation 1501250003' })).toBeNull();

    fireEvent.click(button('Quotation 1501250001, Customer 1'));
    expect(screen.getByText('Loading revisions…')).toBeTruthy();
    await settle();
    expect(props.loadRevisions).toHaveBeenCalledWith(1);
    expect(screen.getByText('Only issued revision — selected automatically.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Revision 1, issued 2025-03-10', pressed: true })).toBeTruthy();
    expect(text(button(/^Revision 1,/))).toContain('Issued 2025-03-10');

    fireEvent.click(button('Continue to confirmation'));
    expect(screen.getByText('Step 3 of 3')).toBeTruthy();
    expect(screen.getByText('The purchase order will be linked to this exact issued revision.')).toBeTruthy();

    const validation = deferred<ValidationAnswer>();
    vi.mocked(props.validate).mockReturnValue(validation.promise);
    fireEvent.click(button('Confirm source'));
    expect(disabled(button('Checking…'))).toBe(true);
    expect(disabled(button('Back'))).toBe(true);
    await act(async () => validation.resolve({ valid: true, reason: '' }));
    expect(props.validate).toHaveBeenCalledWith({ quotationId: 1, revisionNumber: 1 });
    expect(props.onConfirm).toHaveBeenCalledWith({ quotationId: 1, revisionNumber: 1 });
  });

  it.each([
    ['an unknown quotation', { valid: false, reason: 'quotation_not_found' }, null, 'This quotation no longer exists. Go back and choose another source.'],
    ['a withdrawn revision', { valid: false, reason: 'revision_not_found' }, null, 'That revision is no longer available. Go back and choose another revision.'],
    ['any other reason', { valid: false, reason: 'locked' }, null, 'This source can no longer be used. Go back and choose another.'],
    ['a refused creation', { valid: true, reason: '' }, 'quotation already has an active purchase order', 'quotation already has an active purchase order'],
    ['a refusal without text', { valid: true, reason: '' }, '', 'The request failed. Try again.'],
  ])('stays on the last step after %s', async (_name, answer, refusal, message) => {
    const onConfirm = vi.fn(() => (refusal === null ? Promise.resolve() : Promise.reject(refusal)));
    const { props } = setup({ validate: vi.fn(() => Promise.resolve(answer)), onConfirm });
    await settle();
    await toConfirmStep();
    await act(async () => fireEvent.click(button('Confirm source')));

    expect(text(screen.getByRole('alert'))).toBe(message);
    expect(disabled(button('Confirm source'))).toBe(false);
    expect(onConfirm).toHaveBeenCalledTimes(refusal === null ? 0 : 1);
    expect(props.onClose).not.toHaveBeenCalled();
  });

  it('waits for a pause in typing, and reloads at once for a cleared search, a filter or a page', async () => {
    const { props } = setup();
    await settle();
    const load = vi.mocked(props.loadPage);
    load.mockClear();

    const search = screen.getByRole('searchbox', { name: 'Search quotations' });
    fireEvent.change(search, { target: { value: 'pu' } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(200)));
    fireEvent.change(search, { target: { value: 'pump' } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(249)));
    expect(load).not.toHaveBeenCalled();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(load).toHaveBeenCalledExactlyOnceWith({ page: 1, search: 'pump', hideUsed: false });

    fireEvent.click(button('Next page'));
    await settle();
    expect(load).toHaveBeenLastCalledWith({ page: 2, search: 'pump', hideUsed: false });

    fireEvent.click(screen.getByRole('checkbox', { name: 'Hide quotations already used' }));
    await settle();
    expect(load).toHaveBeenLastCalledWith({ page: 1, search: 'pump', hideUsed: true });
    expect(screen.queryByRole('button', { name: /Quotation 1501250002/ })).toBeNull();

    fireEvent.change(search, { target: { value: '' } });
    await settle();
    expect(load).toHaveBeenLastCalledWith({ page: 1, search: '', hideUsed: true });
  });

  it('shows only the answer of the latest list request', async () => {
    const first = deferred<SourcePage>();
    const second = deferred<SourcePage>();
    const loadPage = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    setup({ loadPage });
    await settle();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Hide quotations already used' }));
    await settle();
    expect(screen.getByText('Loading quotations…')).toBeTruthy();
    expect(screen.getByText('Loading… · Page 1 of 1')).toBeTruthy();

    await act(async () => second.resolve(page([row(5)])));
    await act(async () => first.resolve(page([row(1)])));
    expect(screen.getByRole('button', { name: 'Quotation 1501250005, Customer 5' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Quotation 1501250001, Customer 1' })).toBeNull();
  });

  it.each([
    ['', 'No issued quotations yet.'],
    ['zzz', 'No issued quotation matches that search.'],
  ])('says why the list is empty for the search %j', async (search, message) => {
    setup({ loadPage: vi.fn(() => Promise.resolve(page([]))) });
    await settle();
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search quotations' }), { target: { value: search } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(250)));
    expect(screen.getByText(message)).toBeTruthy();
  });

  it('shows a failed list or revision load and lets the user go back', async () => {
    const loadPage = vi.fn().mockRejectedValueOnce('service unavailable').mockResolvedValue(page(rows));
    const loadRevisions = vi.fn(() => Promise.reject(new Error('quotation not found')));
    setup({ loadPage, loadRevisions });
    await settle();
    expect(text(screen.getByRole('alert'))).toBe('service unavailable');

    fireEvent.click(screen.getByRole('checkbox', { name: 'Hide quotations already used' }));
    await settle();
    fireEvent.click(button('Quotation 1501250001, Customer 1'));
    await settle();
    expect(text(screen.getByRole('alert'))).toBe('quotation not found');
    expect(screen.getByText('Choose a revision to continue.')).toBeTruthy();
    expect(disabled(button('Continue to confirmation'))).toBe(true);
    fireEvent.click(button('Back'));
    expect(screen.getByText('Step 1 of 3')).toBeTruthy();
  });

  it('drops a late validation after Cancel and starts afresh when reopened', async () => {
    const validation = deferred<ValidationAnswer>();
    const { props, rerender } = setup({ validate: vi.fn(() => validation.promise) });
    await settle();
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search quotations' }), { target: { value: 'pump' } });
    await act(async () => void (await vi.advanceTimersByTimeAsync(250)));
    await toConfirmStep();
    fireEvent.click(button('Confirm source'));
    fireEvent.click(button('Cancel'));
    expect(props.onClose).toHaveBeenCalledTimes(1);

    rerender(<PurchaseOrderSourcePicker {...props} open={false} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => validation.resolve({ valid: true, reason: '' }));
    expect(props.onConfirm).not.toHaveBeenCalled();

    rerender(<PurchaseOrderSourcePicker {...props} open />);
    await settle();
    expect(screen.getByText('Step 1 of 3')).toBeTruthy();
    expect((screen.getByRole('searchbox', { name: 'Search quotations' }) as HTMLInputElement).value).toBe('');
    expect((screen.getByRole('checkbox', { name: 'Hide quotations already used' }) as HTMLInputElement).checked).toBe(false);
  });

  it('keeps Escape to itself and holds the focus when the chosen row goes away', async () => {
    const pageKeys = vi.fn();
    document.addEventListener('keydown', pageKeys);
    const { props } = setup();
    await settle();
    const choose = button('Quotation 1501250001, Customer 1');
    choose.focus();
    fireEvent.click(choose);
    await settle();
    expect(document.activeElement).toBe(screen.getByRole('dialog'));

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    document.removeEventListener('keydown', pageKeys);
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(pageKeys).not.toHaveBeenCalled();
  });

  it('in repair mode excludes the record under repair and offers no draft to open', async () => {
    const { props } = setup({ mode: 'repair', excludePOID: 44 });
    await settle();
    expect(props.loadPage).toHaveBeenCalledWith({ page: 1, search: '', hideUsed: false, excludePOID: 44 });
    expect(screen.getByRole('dialog', { name: 'Select a new quotation for the saved purchase order' })).toBeTruthy();
    expect(text(screen.getByRole('heading'))).toBe('Select the new quotation');
    expect(screen.queryByRole('button', { name: /Open draft/ })).toBeNull();
    await toConfirmStep();
    expect(screen.getByText(/The saved purchase order will follow this exact issued revision\./)).toBeTruthy();
  });

  it('keeps the chosen revision when coming back from the last step', async () => {
    const loadRevisions = vi
      .fn()
      .mockResolvedValueOnce([
        { revision: 1, issuedAt: '2025-01-01' },
        { revision: 2, issuedAt: '2025-02-01' },
      ])
      .mockResolvedValueOnce([
        { revision: 1, issuedAt: '2025-01-01' },
        { revision: 2, issuedAt: '2025-02-01' },
      ]);
    const { props } = setup({ loadRevisions });
    await settle();
    fireEvent.click(button('Quotation 1501250001, Customer 1'));
    await settle();
    expect(screen.getByText('This quotation has 2 issued revisions. Choose the one the purchase order follows.')).toBeTruthy();
    expect(disabled(button('Continue to confirmation'))).toBe(true);
    fireEvent.click(button(/^Revision 2,/));
    fireEvent.click(button('Continue to confirmation'));
    expect(screen.getByText('Revision 2')).toBeTruthy();
    fireEvent.click(button('Back'));
    await settle();
    expect(loadRevisions).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('button', { name: /^Revision 2,/, pressed: true })).toBeTruthy();
    expect(props.onConfirm).not.toHaveBeenCalled();
  });
});
