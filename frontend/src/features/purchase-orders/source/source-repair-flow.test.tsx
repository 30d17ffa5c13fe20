import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { backend } from '../../../bindings/models';
import { RepairPurchaseOrderSource } from '../../../bindings/quotation';
import { SourceRepairFlow, type SourceRepairFlowProps } from './source-repair-flow';
import { IDR, item, order, source, sourceLine } from '../test-fixtures';

vi.mock('../../../bindings/quotation', () => ({ RepairPurchaseOrderSource: vi.fn() }));

const REASON_NEEDED = 'A source repair needs a reason.';

// One matched line priced 900 where the new revision says 1000: one choice to make.
function repairReview(orderFields: Partial<backend.PurchaseOrderDTO> = {}, sourceFields: Partial<backend.PurchaseOrderSourceDTO> = {}) {
  return new backend.PurchaseOrderReviewDTO({
    Order: order({ State: 'saved', Version: 8, Items: [item({ QuotationItemNo: 1, UnitPriceMinor: 900, ID: 11 })], ...orderFields }),
    Source: source([sourceLine({ QuotationItemNo: 1 })], { CustomerName: 'PT Maju', ...sourceFields }),
    DocumentState: 'attached',
  });
}

function renderFlow(review = repairReview()) {
  const props: SourceRepairFlowProps = { review, currency: IDR, onCancel: vi.fn(), onRepaired: vi.fn(), onDirtyChange: vi.fn() };
  render(<SourceRepairFlow {...props} />);
  return props;
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const reasonBox = () => screen.getByLabelText('Reason for repairing the source link') as HTMLTextAreaElement;
const typeReason = (text: string) => fireEvent.change(reasonBox(), { target: { value: text } });

function toConfirmation(choice: 'Use PO entry' | 'Use Quotation' = 'Use Quotation') {
  fireEvent.click(button(`${choice} for Line 1 unit price`));
  fireEvent.click(button('Continue to repair'));
}

beforeEach(() => {
  vi.mocked(RepairPurchaseOrderSource).mockReset();
});

describe('SourceRepairFlow review step', () => {
  it('shows the review with the link change and reports a choice as unsaved work; Back leaves', () => {
    const props = renderFlow();
    expect(screen.getByText('Review differences against the new source')).toBeTruthy();
    expect(screen.getByText('Current source')).toBeTruthy();
    expect(screen.getByText('Quotation 1507260009 · revision 2')).toBeTruthy();
    expect(screen.getByText('The reason is required on the next step; nothing is written yet.')).toBeTruthy();
    expect(button('Continue to repair').disabled).toBe(true);
    fireEvent.click(button('Use PO entry for Line 1 unit price'));
    expect(props.onDirtyChange).toHaveBeenCalledWith(true);
    expect(button('Continue to repair').disabled).toBe(false);
    fireEvent.click(button('Back without repairing'));
    expect(props.onCancel).toHaveBeenCalled();
    expect(RepairPurchaseOrderSource).not.toHaveBeenCalled();
  });
});

describe('SourceRepairFlow confirmation', () => {
  it('requires a reason: blank or spaces keep the button disabled, and the box takes no more than 500 characters', () => {
    renderFlow();
    toConfirmation();
    expect(screen.getByRole('alert').textContent).toBe(REASON_NEEDED);
    expect(button('Repair source link').disabled).toBe(true);
    typeReason('   ');
    expect(screen.getByRole('alert').textContent).toBe(REASON_NEEDED);
    expect(button('Repair source link').disabled).toBe(true);
    typeReason('y'.repeat(501));
    expect(reasonBox().value).toHaveLength(500);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(button('Repair source link').disabled).toBe(false);
  });

  it('saves with the choices and the trimmed reason, then hands over the repaired record', async () => {
    const repaired = order({ State: 'saved', Version: 9, QuoteNumber: '1507260009', SourceRevision: 2 });
    let answer!: (r: backend.PurchaseOrderWriteResult) => void;
    vi.mocked(RepairPurchaseOrderSource).mockReturnValue(new Promise((r) => (answer = r)));
    const props = renderFlow();
    toConfirmation();
    expect(screen.getByText('Line 1 unit price: Used Quotation (Rp1.000)')).toBeTruthy();
    expect(screen.getByText('Rp1.110', { selector: 'dd' })).toBeTruthy();
    typeReason('  Customer confirmed revision 2 ');
    fireEvent.click(button('Repair source link'));
    expect(button('Repairing…').disabled).toBe(true);
    expect(button('Back to the differences').disabled).toBe(true);
    expect(vi.mocked(RepairPurchaseOrderSource).mock.calls[0][0]).toMatchObject({
      ID: 42,
      TargetQuotationID: 9,
      TargetRevisionNumber: 2,
      Reason: 'Customer confirmed revision 2',
      Decisions: [{ Key: 'line:1:unitPrice', Choice: 'quotation' }],
      ExpectedVersion: 8,
    });
    await act(async () => answer(new backend.PurchaseOrderWriteResult({ Order: repaired })));
    expect(props.onDirtyChange).toHaveBeenLastCalledWith(false);
    expect(props.onRepaired).toHaveBeenCalledWith(repaired);
  });

  it('a version conflict shows who saved and disables the repair for good', async () => {
    vi.mocked(RepairPurchaseOrderSource).mockResolvedValue(
      new backend.PurchaseOrderWriteResult({ Conflict: new backend.PurchaseOrderConflictDTO({ CurrentVersion: 9, UpdatedByName: 'Sari', UpdatedAt: '' }) }),
    );
    const props = renderFlow();
    toConfirmation();
    typeReason('why');
    await act(async () => fireEvent.click(button('Repair source link')));
    expect(screen.getByText('Sari saved version 9. The repair was not applied; reload the purchase order and review the new source again.')).toBeTruthy();
    expect(button('Repair source link').disabled).toBe(true);
    typeReason('another reason');
    expect(button('Repair source link').disabled).toBe(true);
    expect(props.onRepaired).not.toHaveBeenCalled();
  });

  it('a refusal shows its text and keeps every choice; Back and a new choice change what is stored', async () => {
    vi.mocked(RepairPurchaseOrderSource).mockRejectedValue('purchase order is not ready to be saved: line 1 unit price differs');
    renderFlow();
    toConfirmation();
    typeReason('why');
    await act(async () => fireEvent.click(button('Repair source link')));
    expect(screen.getByText('purchase order is not ready to be saved: line 1 unit price differs')).toBeTruthy();
    expect(button('Repair source link').disabled).toBe(false);
    fireEvent.click(button('Back to the differences'));
    expect(button('Use Quotation for Line 1 unit price').getAttribute('aria-pressed')).toBe('true');
    toConfirmation('Use PO entry');
    expect(screen.getByText('Line 1 unit price: Kept PO entry')).toBeTruthy();
    expect(reasonBox().value).toBe('why');
  });

  it('a new source of another customer for a numbered record is refused before sending', () => {
    renderFlow(repairReview({ ConfirmationNumber: '23030001' }, { CustomerID: 4, CustomerName: 'PT Lain' }));
    toConfirmation();
    typeReason('customer moved');
    expect(screen.getByText(/Moving it to another customer is refused/)).toBeTruthy();
    expect(button('Repair source link').disabled).toBe(true);
  });

  it('a record whose quotation was deleted is linked rather than repaired', async () => {
    vi.mocked(RepairPurchaseOrderSource).mockReturnValue(new Promise(() => {}));
    renderFlow(repairReview({ SourceMissing: true, SourceState: 'former' }));
    expect(screen.getByText('Former source (deleted)')).toBeTruthy();
    toConfirmation();
    typeReason('relink');
    fireEvent.click(button('Link Quotation'));
    expect(button('Linking…').disabled).toBe(true);
  });
});
