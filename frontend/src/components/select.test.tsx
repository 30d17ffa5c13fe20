import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Select, placeList } from './select';

const options = [
  { value: 1, label: 'One' },
  { value: 2, label: 'Two' },
  { value: 3, label: 'Three' },
];

function Harness({ initial, onChange = () => {}, arrowsOpen }: { initial: number; onChange?: (v: number) => void; arrowsOpen?: boolean }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <Select
        value={value}
        options={options}
        arrowsOpen={arrowsOpen}
        ariaLabel="Count"
        onChange={(v) => {
          setValue(v);
          onChange(v);
        }}
      />
      <p>outside</p>
    </>
  );
}

const trigger = () => screen.getByRole('combobox', { name: 'Count' });
const highlighted = () => document.getElementById(trigger().getAttribute('aria-activedescendant') ?? '')?.textContent;

describe('Select', () => {
  it('shows an empty trigger for a value outside its options and highlights the first when opened', () => {
    render(<Harness initial={9} />);
    expect(trigger().textContent).toBe('');
    expect(trigger().getAttribute('aria-expanded')).toBe('false');
    fireEvent.keyDown(trigger(), { key: 'ArrowDown' });
    expect(trigger().getAttribute('aria-expanded')).toBe('true');
    expect(trigger().getAttribute('aria-controls')).toBe(screen.getByRole('listbox').id);
    expect(screen.getByRole('listbox').id).toMatch(/^select-[0-9a-z]{7}$/);
    expect(highlighted()).toBe('One');
  });

  it('moves the highlight with clamping and chooses with Enter', () => {
    const onChange = vi.fn();
    render(<Harness initial={2} onChange={onChange} />);
    trigger().focus();
    fireEvent.keyDown(trigger(), { key: 'Enter' });
    expect(highlighted()).toBe('Two');
    for (let i = 0; i < 4; i++) fireEvent.keyDown(trigger(), { key: 'ArrowDown' });
    expect(highlighted()).toBe('Three');
    fireEvent.keyDown(trigger(), { key: 'Home' });
    fireEvent.keyDown(trigger(), { key: 'ArrowUp' });
    expect(highlighted()).toBe('One');
    fireEvent.keyDown(trigger(), { key: 'End' });
    fireEvent.keyDown(trigger(), { key: 'Enter' });
    expect(onChange).toHaveBeenCalledWith(3);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(trigger().textContent).toBe('Three');
    expect(document.activeElement).toBe(trigger());
  });

  it("in a grid's row, leaves the arrows to the row until Enter opens it, and keeps the page keys from scrolling it away", () => {
    const onChange = vi.fn();
    render(<Harness initial={1} onChange={onChange} arrowsOpen={false} />);
    for (const key of ['ArrowDown', 'ArrowUp']) {
      expect(fireEvent.keyDown(trigger(), { key })).toBe(true);
      expect(trigger().getAttribute('aria-expanded')).toBe('false');
    }
    fireEvent.keyDown(trigger(), { key: 'Enter' });
    expect(highlighted()).toBe('One');
    expect(fireEvent.keyDown(trigger(), { key: 'PageDown' })).toBe(false);
    expect(highlighted()).toBe('Three');
    expect(fireEvent.keyDown(trigger(), { key: 'PageUp' })).toBe(false);
    fireEvent.keyDown(trigger(), { key: 'ArrowDown' });
    expect(highlighted()).toBe('Two');
    fireEvent.keyDown(trigger(), { key: 'Escape' });
    expect(trigger().getAttribute('aria-expanded')).toBe('false');
    expect(onChange).not.toHaveBeenCalled();
  });

  it('chooses by click and marks the selected option', () => {
    const onChange = vi.fn();
    render(<Harness initial={1} onChange={onChange} />);
    fireEvent.click(trigger());
    expect(screen.getByRole('option', { selected: true }).textContent).toBe('One');
    fireEvent.click(screen.getByRole('option', { name: 'Two' }));
    expect(onChange).toHaveBeenCalledWith(2);
    expect(document.activeElement).toBe(trigger());
  });

  it.each([
    ['Escape', { key: 'Escape' }],
    ['Tab', { key: 'Tab' }],
  ])('%s closes without choosing', (_name, key) => {
    const onChange = vi.fn();
    render(<Harness initial={1} onChange={onChange} />);
    fireEvent.click(trigger());
    fireEvent.keyDown(trigger(), { key: 'ArrowDown' });
    fireEvent.keyDown(trigger(), key);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });

  it('keeps Escape from the page while open', () => {
    const pageKeys = vi.fn();
    document.addEventListener('keydown', pageKeys);
    render(<Harness initial={1} />);
    fireEvent.click(trigger());
    fireEvent.keyDown(trigger(), { key: 'Escape' });
    document.removeEventListener('keydown', pageKeys);
    expect(pageKeys).not.toHaveBeenCalled();
  });

  it('closes on a mouse press outside', () => {
    render(<Harness initial={1} />);
    fireEvent.click(trigger());
    fireEvent.mouseDown(screen.getByText('outside'));
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  // Above the trigger the list hangs from the trigger's top edge: a full-height list
  // starts 256 + 4 px above the trigger, a short one stays next to it.
  it.each([
    ['plenty of room: below', { left: 10, top: 100, bottom: 140, width: 200 }, 800, { top: 144, maxHeight: 256 }],
    ['exactly 272 px below: still below', { left: 10, top: 488, bottom: 528, width: 200 }, 800, { top: 532, maxHeight: 256 }],
    ['100 px above the bottom: above', { left: 10, top: 660, bottom: 700, width: 200 }, 800, { bottom: 144, maxHeight: 256 }],
    ['never above 12 px from the top', { left: 10, top: 60, bottom: 100, width: 200 }, 200, { bottom: 144, maxHeight: 44 }],
  ])('placement: %s', (_name, rect, windowHeight, want) => {
    const placement = placeList(rect, windowHeight);
    expect(placement).toEqual({ left: 10, width: 200, ...want });
    if (placement.bottom !== undefined) {
      // The highest the list can start: the window's height less its bottom offset and its height.
      expect(windowHeight - placement.bottom - placement.maxHeight).toBeGreaterThanOrEqual(12);
    }
  });

  it('opens a short list above right next to its trigger', () => {
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(800);
    render(<Harness initial={1} />);
    vi.spyOn(trigger(), 'getBoundingClientRect').mockReturnValue(new DOMRect(10, 660, 200, 40));
    fireEvent.click(trigger());
    const list = screen.getByRole('listbox');
    expect(list.style.bottom).toBe('144px');
    expect(list.style.top).toBe('');
    expect(list.style.maxHeight).toBe('256px');
  });
});
