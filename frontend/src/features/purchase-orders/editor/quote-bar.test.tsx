import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { QuoteBar, QuoteSelectField, QuoteTextField, type FieldQuote, type QuoteMode } from './quote-bar';

function quote(mode: QuoteMode, value = '30 days') {
  return { value, mode, onUse: vi.fn(), onUseMine: vi.fn() } satisfies FieldQuote;
}

describe('QuoteBar', () => {
  it.each([
    ['used', 'Using quotation value', 'This field is filled from the quotation.', ['Use my value']],
    ['original', 'Using your value', 'You entered your own value. You can still switch.', ['Use quotation value']],
    ['available', 'Not used yet', 'Use the quotation’s value for this field.', ['Use quotation value']],
  ] as const)('in mode %s shows its status, hint and choice', (mode, status, hint, buttons) => {
    render(<QuoteBar quote={quote(mode)} />);
    expect(screen.getByText('Value from quotation', { selector: 'span' })).toBeTruthy();
    expect(screen.getByText('30 days')).toBeTruthy();
    expect(screen.getByText(status)).toBeTruthy();
    expect(screen.getByText(hint)).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
  });

  it('runs the choice and then reports it resolved', () => {
    const calls: string[] = [];
    const q = { value: 'EXW', mode: 'available' as const, onUse: () => calls.push('use'), onUseMine: () => calls.push('mine') };
    render(<QuoteBar quote={q} offerBothChoices onResolved={() => calls.push('resolved')} />);
    fireEvent.click(screen.getByRole('button', { name: 'Use quotation value' }));
    fireEvent.click(screen.getByRole('button', { name: 'Use my value' }));
    expect(calls).toEqual(['use', 'resolved', 'mine', 'resolved']);
  });

  it('carries the tutorial anchor on the panel and its actions', () => {
    const { container } = render(<QuoteBar quote={quote('used')} tutorialAnchor="po-quote-bar" />);
    expect(container.querySelector('[data-tutorial="po-quote-bar"]')?.getAttribute('role')).toBe('group');
    expect(container.querySelector('[data-tutorial="po-quote-bar-actions"]')?.textContent).toBe('Use my value');
  });

  it('keeps the focus on the field when pressed', () => {
    render(<QuoteBar quote={quote('used')} />);
    expect(fireEvent.mouseDown(screen.getByRole('group'))).toBe(false);
  });
});

describe('QuoteTextField', () => {
  function Harness({ initial, q, forcedOpen = false }: { initial: FieldQuote | null; q?: (set: (text: string) => void) => FieldQuote; forcedOpen?: boolean }) {
    const [text, setText] = useState('COD');
    return <QuoteTextField label="Payment terms" value={text} onChange={setText} quote={q ? q(setText) : initial} forcedOpen={forcedOpen} />;
  }

  it('shows the bar only while focused and only with a quote', () => {
    const { rerender } = render(<Harness initial={quote('available')} />);
    const input = screen.getByLabelText('Payment terms');
    expect(screen.queryByRole('group', { name: 'Value from quotation' })).toBeNull();
    fireEvent.focus(input);
    expect(screen.getByRole('group', { name: 'Value from quotation' })).toBeTruthy();
    fireEvent.blur(input);
    expect(screen.queryByRole('group')).toBeNull();
    rerender(<Harness initial={null} />);
    fireEvent.focus(input);
    expect(screen.queryByRole('group')).toBeNull();
    expect(input.className).not.toMatch(/quote-field/);
  });

  it('stays open while forced', () => {
    render(<Harness initial={quote('used')} forcedOpen />);
    expect(screen.getByRole('group', { name: 'Value from quotation' })).toBeTruthy();
  });

  it('takes the quotation value through the bar and colours the field by mode', () => {
    const onUse = vi.fn();
    render(<Harness initial={null} q={(set) => ({ value: '30 days', mode: 'available', onUse: () => { onUse(); set('30 days'); }, onUseMine: vi.fn() })} />);
    const input = screen.getByLabelText('Payment terms') as HTMLInputElement;
    expect(input.className).toMatch(/quote-field-available/);
    fireEvent.focus(input);
    fireEvent.click(screen.getByRole('button', { name: 'Use quotation value' }));
    expect(onUse).toHaveBeenCalledOnce();
    expect(input.value).toBe('30 days');
  });

  it('reports typing, focus and blur', () => {
    const onChange = vi.fn();
    const onFocus = vi.fn();
    const onBlur = vi.fn();
    render(<QuoteTextField label="Customer PO number" value="" onChange={onChange} onFocus={onFocus} onBlur={onBlur} />);
    const input = screen.getByLabelText('Customer PO number');
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: 'PO-9' } });
    fireEvent.blur(input);
    expect([onChange.mock.calls, onFocus.mock.calls.length, onBlur.mock.calls.length]).toEqual([[['PO-9']], 1, 1]);
  });
});

describe('QuoteSelectField', () => {
  const options = [
    { value: 'EXW', label: 'EXW' },
    { value: 'FOB', label: 'FOB' },
  ];

  it('shows a plain bar while the select has the focus and reports the chosen value', () => {
    const onChange = vi.fn();
    const q = quote('original', 'EXW');
    render(<QuoteSelectField label="Incoterms" value="FOB" options={options} quote={q} onChange={onChange} />);
    const trigger = screen.getByRole('combobox', { name: 'Incoterms' });
    expect(trigger.className).not.toMatch(/quote-field/);
    fireEvent.focus(trigger);
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Use quotation value']);
    fireEvent.click(screen.getByRole('button', { name: 'Use quotation value' }));
    expect(q.onUse).toHaveBeenCalledOnce();
    fireEvent.click(trigger);
    fireEvent.click(screen.getByRole('option', { name: 'EXW' }));
    expect(onChange).toHaveBeenCalledWith('EXW');
  });
});
