import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { installHost, type FakeHost } from '../../testing/fake-host';
import { backend } from '../../bindings/models';
import { buildQuotationCopy } from '../archive';
import { baseCurrency } from './currency';
import { QuotationActionBar, QuotationEditorScreen } from './editor-screen';
import { useQuotationEditor } from './use-quotation-editor';

const customers = [
  { value: 2, label: 'Walk-in' },
  { value: 7, label: 'Borneo Marine' },
];
const units = ['Pc', 'Lot', 'set'].map((value) => ({ value, label: value }));

function Editor({ toast }: { toast: (type: string, message: string) => void }) {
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
  return (
    <>
      <QuotationEditorScreen editor={editor} customerOptions={customers} currency={baseCurrency} currencyCode="IDR" units={units} />
      <QuotationActionBar editor={editor} />
    </>
  );
}

const copy = (currency = 'IDR') =>
  buildQuotationCopy(
    new backend.ArchivedQuotation({
      QuoteNumber: 'Q-2026-0007',
      RevisionNumber: 3,
      CustomerCode: 7,
      Currency: currency,
      Subject: 'Pumps for Batam yard',
      RecipientName: 'Budi',
      TaxZone: 'FTZ',
      TaxType: 'Goods',
      Items: [{ Description: 'Pump set', Qty: 2, UoM: 'Pc', UnitPrice: 1500 }],
    }),
  );

/** Pastes the text on the element; true when the paste still reached it as text. */
const paste = (target: Element, text: string) => fireEvent.paste(target, { clipboardData: { getData: () => text } });

const customer = () => screen.getByRole('combobox', { name: 'Customer' }).textContent;
const subject = () => screen.getByLabelText(/^Subject/) as HTMLInputElement;
const description = (n: number) => screen.getByLabelText(`Description for line ${n}`) as HTMLTextAreaElement;

let host: FakeHost;
let toast: Mock<(type: string, message: string) => void>;
beforeEach(() => {
  host = installHost({
    Quotation: {
      ClearRevisionContext: async () => undefined,
      ClearDraftContext: async () => undefined,
    },
  });
  toast = vi.fn();
  render(<Editor toast={toast} />);
});
afterEach(cleanup);

describe('pasting a quotation copy on the editor page', () => {
  it('refills a clean editor at once, wherever the paste lands', () => {
    expect(paste(document.body, copy())).toBe(false);
    expect(subject().value).toBe('Pumps for Batam yard');
    expect(description(1).value).toBe('Pump set');
    expect(customer()).toBe('Borneo Marine');
    expect(toast).toHaveBeenCalledWith('success', 'Pasted quotation Q-2026-0007 revision 03. Review and export when ready.');
    expect(host.calls.Quotation.ClearRevisionContext).toHaveBeenCalled();
    expect(host.calls.Quotation.ClearDraftContext).toHaveBeenCalled();
  });

  it('asks before replacing unsaved work, and keeps it on Keep editing', () => {
    fireEvent.change(description(1), { target: { value: 'My own line' } });
    expect(paste(description(1), copy())).toBe(false);
    expect(description(1).value).toBe('My own line');
    expect(screen.getByText('Replace this quotation with Q-2026-0007 revision 03?')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Keep editing' }));
    expect(screen.queryByText(/Replace this quotation/)).toBeNull();
    expect(description(1).value).toBe('My own line');

    paste(description(1), copy());
    fireEvent.click(screen.getByRole('button', { name: 'Replace' }));
    expect(description(1).value).toBe('Pump set');
    expect(screen.queryByText(/Replace this quotation/)).toBeNull();
  });

  it('refuses a copy in another currency and changes nothing', () => {
    expect(paste(subject(), copy('EUR'))).toBe(false);
    expect(subject().value).toBe('');
    expect(toast).toHaveBeenCalledWith(
      'error',
      'This quotation was issued in EUR; the editor is set to IDR. Change the company currency or copy from a matching revision.',
    );
  });

  it('lets a text that is not a version 1 copy reach the field', () => {
    const v2 = copy().replace('"version":1', '"version":2');
    expect(paste(subject(), v2)).toBe(true);
    expect(toast).not.toHaveBeenCalled();
  });
});

describe('pasting spreadsheet rows', () => {
  it('fills the details from a row pasted into the subject', () => {
    expect(paste(subject(), 'Pumps\tBudi\t14\t30\t45\t\t7\tFOB\tNon FTZ\n')).toBe(false);
    expect(subject().value).toBe('Pumps');
    expect((screen.getByPlaceholderText('Full name of the recipient') as HTMLInputElement).value).toBe('Budi');
    expect(customer()).toBe('Borneo Marine');
    expect((screen.getByLabelText('Lead time days') as HTMLInputElement).value).toBe('45');
  });

  it('lets a subject without tabs paste as text', () => {
    expect(paste(subject(), 'Pumps')).toBe(true);
  });

  it('turns rows pasted into a description into lines in place of it', () => {
    const rows = '"Pump set\n- 220 V"\tpcs\t3\tRp 1.500.000\t15%\r\nValve\tLot\t\t200\t\r\n';
    expect(paste(description(1), rows)).toBe(false);
    expect(description(1).value).toBe('Pump set');
    expect((screen.getByLabelText('Description line 1 for line 1') as HTMLTextAreaElement).value).toBe('220 V');
    expect((screen.getByLabelText('Quantity for line 1') as HTMLInputElement).value).toBe('3');
    expect((screen.getByLabelText('Profit margin percentage for line 1') as HTMLInputElement).value).toBe('15');
    expect(description(2).value).toBe('Valve');
    expect((screen.getByLabelText('Quantity for line 2') as HTMLInputElement).value).toBe('1');
  });

  it('appends described rows pasted into a split line as sub-items', () => {
    fireEvent.click(screen.getByRole('button', { name: 'Split into sub-items' }));
    const box = screen.getByLabelText('Paste sub-item rows for line 1');
    expect(paste(box, 'Frame\t4\tsets\t700\n\t1\tPc\t5\nPaint\n')).toBe(false);
    const parts = screen.getAllByLabelText(/^Description for sub-item \d of line 1$/) as HTMLInputElement[];
    expect(parts.map((p) => p.value)).toEqual(['', 'Frame', 'Paint']);
  });
});
