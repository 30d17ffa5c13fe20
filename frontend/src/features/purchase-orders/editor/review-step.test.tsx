import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { backend } from '../../../bindings/models';
import { evaluateReview } from '../comparison';
import { FinalSaveStep } from './final-save-step';
import { PurchaseOrderReviewStep } from './review-step';
import type { PurchaseOrderReviewStepProps } from './review-step-props';
import { IDR, editorState, line, order, source, sourceLine } from '../test-fixtures';
import { buildPurchaseOrderUpdateInput } from './write-input';

function renderReview(extra: Partial<PurchaseOrderReviewStepProps> & Pick<PurchaseOrderReviewStepProps, 'state' | 'source'>) {
  const props: PurchaseOrderReviewStepProps = {
    currency: IDR,
    quoteNumber: '1507260009',
    decisions: {},
    acknowledgedMissing: [],
    acknowledgedExtra: [],
    onDecision: vi.fn(),
    onToggleMissing: vi.fn(),
    onToggleExtra: vi.fn(),
    onMatchChange: vi.fn(),
    onBack: vi.fn(),
    onContinue: vi.fn(),
    ...extra,
  };
  render(<PurchaseOrderReviewStep {...props} />);
  return props;
}

const continueButton = () => screen.getByRole('button', { name: 'Continue to repair' }) as HTMLButtonElement;

describe('PurchaseOrderReviewStep', () => {
  it('with no difference still lists the missing and extra lines, and blocks until both are acknowledged', () => {
    const state = editorState([line({ quotationItemNo: 1 }), line({ description: 'Freight' })]);
    const src = source([sourceLine({ QuotationItemNo: 1 }), sourceLine({ QuotationItemNo: 2, Description: 'Cover' })]);
    const props = renderReview({ state, source: src });
    expect(screen.getByText('Every compared value matches the quotation revision.')).toBeTruthy();
    expect(screen.getByText('Quotation line 2 — Cover')).toBeTruthy();
    expect(screen.getByText('Line 2 — Freight')).toBeTruthy();
    expect(continueButton().disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('Acknowledge line 2 as extra'));
    fireEvent.click(screen.getByLabelText('Acknowledge omission of quotation line 2'));
    expect(props.onToggleExtra).toHaveBeenCalledWith(2);
    expect(props.onToggleMissing).toHaveBeenCalledWith('2');
  });

  it('records the side chosen for a difference and stays blocked while it is undecided', () => {
    const state = editorState([line({ quotationItemNo: 1, unitPrice: '900' })]);
    const src = source([sourceLine({ QuotationItemNo: 1 })]);
    const props = renderReview({ state, source: src });
    fireEvent.click(screen.getByRole('button', { name: 'Use Quotation for Line 1 unit price' }));
    expect(props.onDecision).toHaveBeenCalledWith('line:1:unitPrice', 'quotation');
    expect(continueButton().disabled).toBe(true);
  });

  it('continues once every difference is decided', () => {
    const state = editorState([line({ quotationItemNo: 1, unitPrice: '900' })]);
    const src = source([sourceLine({ QuotationItemNo: 1 })]);
    const props = renderReview({ state, source: src, decisions: { 'line:1:unitPrice': 'po' } });
    expect(screen.getByRole('button', { name: 'Use PO entry for Line 1 unit price' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(continueButton());
    expect(props.onContinue).toHaveBeenCalled();
  });

  it('names duplicate matches and keeps Continue disabled', () => {
    const state = editorState([line({ quotationItemNo: 1 }), line({ quotationItemNo: 1 })]);
    renderReview({ state, source: source([sourceLine({ QuotationItemNo: 1 })]) });
    expect(screen.getByText('Lines 2 match the same quotation line. Correct one of the matches before saving.')).toBeTruthy();
    expect(continueButton().disabled).toBe(true);
  });

  it('warns in danger when the currencies differ', () => {
    renderReview({ state: editorState([line({ quotationItemNo: 1 })]), source: source([sourceLine()], { Currency: 'usd' }) });
    expect(screen.getByText('This purchase order is in IDR; quotation 1507260009 revision 2 is in USD.')).toBeTruthy();
  });
});

describe('FinalSaveStep', () => {
  const state = editorState([line({ quotationItemNo: 1 })]);
  const src = source([sourceLine({ QuotationItemNo: 1 })]);
  const evaluation = evaluateReview(state, src, IDR, {}, [], []);
  const payload = buildPurchaseOrderUpdateInput(state, IDR).input!;
  const review = (documentState: string) => new backend.PurchaseOrderReviewDTO({ Order: order(), Source: src, DocumentState: documentState });

  function renderStep(documentState: string, fields: Partial<Parameters<typeof FinalSaveStep>[0]> = {}) {
    const props = {
      review: review(documentState),
      evaluation,
      payload,
      currency: IDR,
      documentConfirmed: false,
      onToggleDocumentConfirmed: vi.fn(),
      assignConfirmation: false,
      onToggleAssignConfirmation: vi.fn(),
      onBack: vi.fn(),
      onFinalSave: vi.fn(),
      saving: false,
      error: null,
      ...fields,
    };
    const view = render(<FinalSaveStep {...props} />);
    return { props, view };
  }
  const saveButton = () => screen.getByRole('button', { name: 'Final save' }) as HTMLButtonElement;

  it('without a document keeps Final save disabled until the absence is confirmed', () => {
    const { props, view } = renderStep('none');
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('Confirm saving without the customer PDF'));
    expect(props.onToggleDocumentConfirmed).toHaveBeenCalled();
    view.rerender(<FinalSaveStep {...props} documentConfirmed />);
    fireEvent.click(saveButton());
    expect(props.onFinalSave).toHaveBeenCalled();
  });

  it('with the document attached offers no confirmation box', () => {
    renderStep('attached', { assignConfirmation: true });
    expect(screen.queryByLabelText('Confirm saving without the customer PDF')).toBeNull();
    expect(saveButton().disabled).toBe(false);
    expect(screen.getByText('Assigned when saved')).toBeTruthy();
  });

  it('moves focus to a new error once, not again for the same text', () => {
    const { props, view } = renderStep('attached');
    view.rerender(<FinalSaveStep {...props} error="Stale version" />);
    const box = screen.getByRole('alert').parentElement!;
    expect(document.activeElement).toBe(box);
    saveButton().focus();
    view.rerender(<FinalSaveStep {...props} error="Stale version" />);
    expect(document.activeElement).toBe(saveButton());
  });

  it('while saving shows the status and locks both buttons', () => {
    renderStep('attached', { saving: true });
    expect(screen.getByRole('status').textContent).toContain('Saving purchase order…');
    expect((screen.getByRole('button', { name: 'Back to editor' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Saving…' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
