import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { QuotationGhostCard, ghostRevealProgress } from './ghost-card';
import { groupQuotationLines } from './quotation-items';
import { IDR, sourceLine } from '../test-fixtures';
import { tutorialAdvanceEvent } from '../../../lib/tutorial-event';

const [splitItem] = groupQuotationLines([
  sourceLine({ QuotationItemNo: 2, QuotationSubNo: 1, ParentDescription: 'Trays', Description: 'Tray', UoM: 'm', QuantityScaled: 15000, UnitPriceMinor: 1001, DescriptionLines: ['hot-dip'] }),
  sourceLine({ QuotationItemNo: 2, QuotationSubNo: 2, Description: 'Cover', UoM: 'm', QuantityScaled: 10000, UnitPriceMinor: 200 }),
]);
const [plainItem] = groupQuotationLines([sourceLine({ QuotationItemNo: 4, Description: 'Pump', UoM: 'Pc', QuantityScaled: 20000, UnitPriceMinor: 5000 })]);

describe('QuotationGhostCard', () => {
  it.each([
    [plainItem, false, 'Quotation line 4', 'Not on your order yet. Using this adds it.'],
    [splitItem, true, 'Quotation item 2', 'Your line already has values. Using this replaces them.'],
  ])('heads %# by its kind and whether it replaces', (item, existing, heading, note) => {
    render(<QuotationGhostCard item={item} currency={IDR} onAccept={vi.fn()} onReject={vi.fn()} existing={existing} />);
    expect(screen.getByRole('heading', { name: heading })).toBeTruthy();
    expect(screen.getByText(note)).toBeTruthy();
  });

  it('uses or ignores the item with the two buttons', () => {
    const onAccept = vi.fn();
    const onReject = vi.fn();
    render(<QuotationGhostCard item={splitItem} currency={IDR} onAccept={onAccept} onReject={onReject} />);
    fireEvent.click(screen.getByRole('button', { name: 'Use quotation 2' }));
    expect([onAccept.mock.calls.length, onReject.mock.calls.length]).toEqual([1, 0]);
    fireEvent.click(screen.getByRole('button', { name: 'Ignore quotation 2' }));
    expect([onAccept.mock.calls.length, onReject.mock.calls.length]).toEqual([1, 1]);
  });

  it('advances the tutorial only in practice mode', () => {
    const keys: string[] = [];
    const listen = (e: Event) => keys.push((e as CustomEvent<{ key: string }>).detail.key);
    window.addEventListener(tutorialAdvanceEvent, listen);
    try {
      const { container, rerender } = render(<QuotationGhostCard item={plainItem} currency={IDR} onAccept={vi.fn()} onReject={vi.fn()} />);
      fireEvent.click(screen.getByRole('button', { name: 'Use quotation 4' }));
      expect(keys).toEqual([]);
      expect(container.querySelector('[data-tutorial="po-ghost-actions"]')).toBeNull();
      rerender(<QuotationGhostCard item={plainItem} currency={IDR} onAccept={vi.fn()} onReject={vi.fn()} tutorial />);
      fireEvent.click(screen.getByRole('button', { name: 'Ignore quotation 4' }));
      expect(keys).toEqual(['po-ghost-resolved']);
      expect(container.querySelector('[data-tutorial="po-ghost-actions"]')?.querySelectorAll('button')).toHaveLength(2);
    } finally {
      window.removeEventListener(tutorialAdvanceEvent, listen);
    }
  });

  it('reads the item out for screen readers and draws an inert preview', () => {
    const { container } = render(<QuotationGhostCard item={splitItem} currency={IDR} onAccept={vi.fn()} onReject={vi.fn()} pointer />);
    const spoken = [...container.querySelectorAll('.sr-only p')].map((p) => p.textContent);
    expect(spoken).toEqual(['Trays', '2.1 Tray, 1.5 m, Rp1.001, hot-dip', '2.2 Cover, 1 m, Rp200']);
    const preview = container.querySelector('.quotation-ghost-preview') as HTMLElement;
    expect(preview.hasAttribute('inert')).toBe(true);
    expect((preview.querySelector('textarea[aria-label="Description for line 1"]') as HTMLTextAreaElement).value).toBe('Trays');
    expect(container.querySelector('[data-quotation-ghost]')).toBeTruthy();
    expect(container.querySelector('.quotation-ghost-pointer')).toBeTruthy();
  });
});

describe('ghostRevealProgress', () => {
  it.each([
    [920, 1000, 0, 0],
    [735, 1000, 0, 0.5],
    [550, 1000, 0, 1],
    [100, 1000, 0, 1],
    [1000, 1000, 0.4, 0.4],
    [0, 0, 0, 1],
  ])('a card at %d in a %d window after %d is %d', (top, height, previous, progress) => {
    expect(ghostRevealProgress(top, height, previous)).toBeCloseTo(progress, 10);
  });
});
