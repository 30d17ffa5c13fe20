import { fireEvent, render, screen, within } from '@testing-library/react';
import { useReducer } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { PurchaseOrderTotalsCard } from './editor-cards';
import { PurchaseOrderEditor, type PurchaseOrderEditorProps } from './editor-body';
import { purchaseOrderEditorReducer, type PurchaseOrderEditorAction, type PurchaseOrderEditorState } from './editor-state';
import { IDR, editorState, line, sourceLine } from '../test-fixtures';

const units = [
  { value: 'Pc', label: 'Pc' },
  { value: 'm', label: 'm' },
];
const incoterms = [
  { value: 'EXW', label: 'EXW' },
  { value: 'FOB', label: 'FOB' },
];

function Harness({ initial, spy, ...rest }: Partial<PurchaseOrderEditorProps> & { initial: PurchaseOrderEditorState; spy?: (a: PurchaseOrderEditorAction) => void }) {
  const [state, dispatch] = useReducer(purchaseOrderEditorReducer, initial);
  return (
    <PurchaseOrderEditor
      state={state}
      dispatch={(a) => {
        spy?.(a);
        dispatch(a);
      }}
      currency={IDR}
      uomOptions={units}
      incotermOptions={incoterms}
      {...rest}
    />
  );
}

describe('PurchaseOrderEditor lines', () => {
  it('shows two sub-item lines as one split line, and renaming it keeps every member in the group', () => {
    const spy = vi.fn();
    const a = line({ quotationItemNo: 3, quotationSubNo: 1, description: 'Bolt' });
    const b = line({ quotationItemNo: 3, quotationSubNo: 2, description: 'Nut' });
    render(<Harness initial={editorState([a, b])} spy={spy} />);
    expect(screen.getByText('Quotation item 3 · 2 sub-items')).toBeTruthy();
    expect(screen.getByText('1 line · 2 sub-items')).toBeTruthy();
    const title = screen.getByLabelText('Description for line 1') as HTMLTextAreaElement;
    expect(title.value).toBe('Quotation item 3');
    fireEvent.change(title, { target: { value: 'Fixings' } });
    const replaced = spy.mock.calls.map((c) => c[0]).find((x) => x.type === 'linesReplaced');
    expect(replaced.lines.map((l: { groupKey: string; parentDescription: string }) => [l.groupKey, l.parentDescription])).toEqual([
      ['q:3', 'Fixings'],
      ['q:3', 'Fixings'],
    ]);
  });

  it('offers quotation items: ignoring one reports it once and it stays gone; Use all makes one change of the line list', () => {
    const spy = vi.fn();
    const onIgnore = vi.fn();
    const changed = line({ key: 0, quotationItemNo: 1, description: 'Tray', unitPrice: '900' });
    const quoteLines = [
      sourceLine({ QuotationItemNo: 1, Description: 'Tray' }),
      sourceLine({ QuotationItemNo: 2, Description: 'Cover' }),
      sourceLine({ QuotationItemNo: 3, Description: 'Lid' }),
    ];
    render(<Harness initial={editorState([changed])} spy={spy} quoteLines={quoteLines} onIgnoreQuotationItem={onIgnore} />);
    expect(screen.getByText('Quotation items · 3')).toBeTruthy();
    expect(screen.getByText('1 matching item show under the line itself.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Ignore quotation 3' }));
    expect(onIgnore).toHaveBeenCalledWith(expect.objectContaining({ itemNo: 3 }));
    expect(screen.queryByRole('button', { name: 'Use quotation 3' })).toBeNull();

    spy.mockClear();
    fireEvent.click(screen.getByRole('button', { name: 'Use all' }));
    const actions = spy.mock.calls.map((c) => c[0]);
    expect(actions).toHaveLength(1);
    expect(actions[0].lines.map((l: { quotationItemNo: number; unitPrice: string }) => [l.quotationItemNo, l.unitPrice])).toEqual([
      [1, 'Rp1.000'],
      [2, 'Rp1.000'],
    ]);
    expect(screen.queryByText(/Quotation items ·/)).toBeNull();
  });
});

describe('PurchaseOrderEditor header', () => {
  it('shows the bar as in use when the typed payment terms equal the quotation value, and Use mine restores the own value', () => {
    const commit = vi.fn();
    const state = editorState([line()]);
    state.header = { ...state.header, paymentTerms: '14 days' };
    render(<Harness initial={state} quoteSource={{ paymentTerms: '30 days', incoterms: '' }} onCommitField={commit} />);
    const field = screen.getByLabelText('Payment terms') as HTMLInputElement;
    fireEvent.focus(field);
    const bar = screen.getByRole('group', { name: 'Value from quotation' });
    expect(within(bar).getByText('Not used yet')).toBeTruthy();
    fireEvent.click(within(bar).getByRole('button', { name: 'Use quotation value' }));
    expect(field.value).toBe('30 days');
    expect(commit).toHaveBeenLastCalledWith('header:paymentTerms', '30 days');
    fireEvent.click(screen.getByRole('button', { name: 'Use my value' }));
    expect(field.value).toBe('14 days');
    expect(commit).toHaveBeenLastCalledWith('header:paymentTerms', '14 days');
  });

  it('marks typed quotation text as in use without pressing Use', () => {
    const state = editorState([line()]);
    state.header = { ...state.header, paymentTerms: '' };
    render(<Harness initial={state} quoteSource={{ paymentTerms: '30 days', incoterms: '' }} />);
    const field = screen.getByLabelText('Payment terms');
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: ' 30 days ' } });
    const bar = () => screen.getByRole('group', { name: 'Value from quotation' });
    expect(within(bar()).getByText('Using quotation value')).toBeTruthy();
    fireEvent.change(field, { target: { value: '30 days net' } });
    expect(within(bar()).getByText('Using your value')).toBeTruthy();
  });
});

describe('PurchaseOrderEditor actions', () => {
  it.each([
    ['blocked', { gateUnresolvedCount: 2, gateBlockedMessage: 'Resolve 2 blockers' }, 'blocked'],
    ['without a live source', { initial: editorState([line()], { sourceState: 'never' }) }, 'disabled'],
    ['ready', {}, 'final'],
  ] as const)('Final Save %s', (_name, extra, expected) => {
    const onBlockedActivate = vi.fn();
    const onFinalSave = vi.fn();
    render(<Harness initial={editorState([line()])} onBlockedActivate={onBlockedActivate} onFinalSave={onFinalSave} {...extra} />);
    const button = screen.getByRole('button', { name: 'Final Save' }) as HTMLButtonElement;
    fireEvent.click(button);
    expect(onBlockedActivate).toHaveBeenCalledTimes(expected === 'blocked' ? 1 : 0);
    expect(onFinalSave).toHaveBeenCalledTimes(expected === 'final' ? 1 : 0);
    expect(button.disabled).toBe(expected === 'disabled');
    if (expected === 'blocked') expect(button.getAttribute('title')).toBe('Resolve 2 blockers');
  });

  it('in a correction asks for the reason and offers no Final Save', () => {
    const onReason = vi.fn();
    render(<Harness initial={editorState([line()])} mode="correction" confirmationNumber="2307260001" onCorrectionReasonChange={onReason} />);
    fireEvent.change(screen.getByLabelText('Correction reason'), { target: { value: 'Typo' } });
    expect(onReason).toHaveBeenCalledWith('Typo');
    expect(screen.getByText('2307260001')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Final Save' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Cancel correction' })).toBeTruthy();
  });
});

describe('PurchaseOrderTotalsCard', () => {
  const printed = { subtotalMinor: 1000, discountMinor: 0, ppnMinor: 110, grandTotalMinor: 1110 };
  const totals = { grossMinor: 1000n, rowDiscountMinor: 0n, subtotalMinor: 1000n, discountMinor: 0n, afterDiscountMinor: 1000n, ppnMinor: 110n, grandTotalMinor: 1110n };

  it.each([
    [1100, 'PPN (11%)'],
    [0, null],
  ])('with %d basis points shows %j', (bps, label) => {
    render(<PurchaseOrderTotalsCard totals={totals} currency={IDR} ppnBps={bps} printedTotals={printed} sourceRevision={2} />);
    expect(screen.queryByText(/^PPN \(/) !== null).toBe(label !== null);
    if (label) expect(screen.getByText(label)).toBeTruthy();
  });

  it('names amounts past the exact range and unreadable printed totals instead of printing wrong figures', () => {
    const big = { ...totals, grossMinor: 2n ** 60n, rowDiscountMinor: 2n ** 60n };
    render(<PurchaseOrderTotalsCard totals={big} currency={IDR} ppnBps={0} printedTotals={{ ...printed, grandTotalMinor: -1 }} sourceRevision={2} />);
    expect(screen.getAllByText('Above the exact display range')).toHaveLength(2);
    expect(screen.getByText('Printed totals unavailable.')).toBeTruthy();
  });
});
