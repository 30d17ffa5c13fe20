// The grid's keys as a keyboard user meets them: arrows and Tab move between cells, but Tab never
// keeps the focus where the grid cannot take it (a switched-off cell, either end of the grid).
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { blankItem, type EditorItem } from './editor-model';
import { LineItemGrid } from './line-item-grid';
import type { LineItemGridProps } from './line-grid-props';

const nothing = () => {};
const operations = Object.fromEntries(
  ['onAddItem', 'onRemoveItem', 'onChange', 'onAddBullet', 'onRemoveBullet', 'onBulletChange', 'onEnableSubItems', 'onDisableSubItems',
    'onAddSubRow', 'onRemoveSubRow', 'onPatchSubRow', 'onMoveSubRow', 'onPasteSubRows', 'onAddSubBullet', 'onRemoveSubBullet',
    'onSubBulletChange', 'onPasteItems'].map((name) => [name, nothing]),
) as unknown as Omit<LineItemGridProps, 'items' | 'uomOptions'>;

function grid(items: EditorItem[]) {
  render(<LineItemGrid items={items} uomOptions={[{ value: 'Lot', label: 'Lot' }]} {...operations} />);
}
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
/** Presses the key on the field; true when the grid took the key (the browser's move is cancelled). */
const press = (element: HTMLElement, key: string, shiftKey = false) => {
  element.focus();
  return !fireEvent.keyDown(element, { key, shiftKey });
};

afterEach(cleanup);

describe('line grid keys', () => {
  it('Tab moves along the cells, and leaves a cell the grid cannot move from', () => {
    grid([{ ...blankItem(1, 'Lot'), discountEnabled: true }, { ...blankItem(2, 'Lot'), discountEnabled: true }]);
    expect(press(field('Quantity for line 1'), 'Tab')).toBe(true);
    expect(document.activeElement).toBe(field('Unit price for line 1'));
    expect(press(field('Discount percentage for line 1'), 'Tab')).toBe(true);
    expect(document.activeElement).toBe(field('Description for line 2'));
    // The margin is off: its cell cannot take the focus, and the grid would keep it in place.
    expect(press(field('Unit price for line 1'), 'Tab')).toBe(false);
    // The last cell of the last line and the first of the first are the grid's edges.
    expect(press(field('Discount percentage for line 2'), 'Tab')).toBe(false);
    expect(press(field('Description for line 1'), 'Tab', true)).toBe(false);
    expect(press(field('Description for line 2'), 'Tab', true)).toBe(true);
  });

  it('arrows keep the focus inside the grid at its edges, as before', () => {
    grid([blankItem(1, 'Lot')]);
    expect(press(field('Description for line 1'), 'ArrowLeft')).toBe(true);
    expect(document.activeElement).toBe(field('Description for line 1'));
  });
});
