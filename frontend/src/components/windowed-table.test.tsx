import { act, createEvent, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { WindowedTable } from './windowed-table';

// Without layout every row keeps the estimate (50 px) and the view is taken as twelve rows; the
// box's scroll position is read and set as in a browser.
const rowHeight = 50;

function List({ keys, query = '', onDraw }: { keys: number[]; query?: string; onDraw?: () => void }) {
  return (
    <WindowedTable
      keys={keys}
      query={query}
      estimateRowHeight={rowHeight}
      columns={1}
      ariaRowCount={keys.length + 1}
      head={
        <thead>
          <tr aria-rowindex={1}>
            <th>Item</th>
          </tr>
        </thead>
      }
      renderRow={(i, { tabbable }) => {
        onDraw?.();
        return (
          <tr key={keys[i]} data-window-item={i} aria-rowindex={i + 2}>
            <td>
              <button tabIndex={tabbable ? 0 : -1}>Item {keys[i]}</button>
              <button tabIndex={tabbable ? 0 : -1}>Delete {keys[i]}</button>
            </td>
          </tr>
        );
      }}
    />
  );
}

const numbers = (count: number) => Array.from({ length: count }, (_, i) => i);
const box = () => screen.getByRole('grid').parentElement!;
const scrollTo = (top: number) => {
  box().scrollTop = top;
  fireEvent.scroll(box());
};
const tabStops = () =>
  screen
    .getAllByRole('button')
    .filter((b) => b.tabIndex === 0)
    .map((b) => b.textContent);
const focused = () => document.activeElement?.textContent;
// The keys choose an item at once and the table draws the choice with the next frame.
const nextFrame = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));
const press = async (key: string, options: { ctrlKey?: boolean } = {}) => {
  fireEvent.keyDown(document.activeElement!, { key, ...options });
  await nextFrame();
};

describe('WindowedTable', () => {
  it('is one tab stop: the controls of the first item whole in view', () => {
    render(<List keys={numbers(1000)} />);
    expect(tabStops()).toEqual(['Item 0', 'Delete 0']);
    scrollTo(500 * rowHeight + 10);
    expect(tabStops()).toEqual(['Item 501', 'Delete 501']);
    expect(screen.queryByText('Item 0')).toBeNull();
  });

  it('keeps the focused item drawn however far the view scrolls, and ArrowDown moves on from it', async () => {
    render(<List keys={numbers(1000)} />);
    act(() => screen.getByText('Delete 3').focus());
    scrollTo(600 * rowHeight);
    expect(focused()).toBe('Delete 3');
    expect(tabStops()).toEqual(['Item 3', 'Delete 3']);
    expect(screen.getByText('Delete 3').closest('tr')!.getAttribute('aria-rowindex')).toBe('5');

    await press('ArrowDown');
    expect(focused()).toBe('Delete 4');
    expect(box().scrollTop).toBe(4 * rowHeight);
    expect(tabStops()).toEqual(['Item 4', 'Delete 4']);
    // Up past the first item stays on it.
    for (let i = 0; i < 6; i++) await press('ArrowUp');
    expect(focused()).toBe('Delete 0');
  });

  it('draws a held key once a frame, at its last repeat, and lets a new key or a click act on what is seen', async () => {
    let drawn = 0;
    render(<List keys={numbers(1000)} onDraw={() => drawn++} />);
    act(() => screen.getByText('Delete 3').focus());
    // Each repeat 33 ms after the last and taken as it is made, as on a machine that keeps up: the
    // clock stands still while it is handled, whatever this machine's load, so none is taken late.
    let stamp = performance.now();
    const hold = (presses: number) => {
      const now = vi.spyOn(performance, 'now');
      try {
        for (let i = 0; i < presses; i++) {
          const at = (stamp += 33);
          now.mockReturnValue(at);
          const press = createEvent.keyDown(document.activeElement!, { key: 'ArrowDown', repeat: true });
          Object.defineProperty(press, 'timeStamp', { value: at });
          fireEvent(document.activeElement!, press);
        }
      } finally {
        now.mockRestore();
      }
    };
    drawn = 0;
    hold(30);
    expect([focused(), drawn]).toEqual(['Delete 3', 0]);
    await nextFrame();
    expect(focused()).toBe('Delete 33');
    expect(tabStops()).toEqual(['Item 33', 'Delete 33']);
    // One row per repeat, never fewer: each repeat moves on from the last one, not from what is drawn.
    hold(5);
    // Enter, a new key, acts on the row where the repeats left the focus.
    fireEvent.keyDown(document.activeElement!, { key: 'Enter' });
    expect(focused()).toBe('Delete 38');
    // A click on another row while a move waits for its frame: the click wins.
    hold(1);
    act(() => screen.getByText('Item 36').focus());
    await nextFrame();
    expect(focused()).toBe('Item 36');
  });

  it('moves the focus with the page keys, Home and End: by what is in view and to the ends', async () => {
    render(<List keys={numbers(1000)} />);
    act(() => screen.getByText('Delete 3').focus());
    // Twelve rows in view: rows 0 to 11 at the top.
    const presses: { key: string; ctrlKey?: boolean; focus: string; top: number }[] = [
      { key: 'PageDown', focus: 'Delete 11', top: 0 },
      { key: 'PageDown', focus: 'Delete 22', top: 11 * rowHeight },
      { key: 'PageUp', focus: 'Delete 11', top: 11 * rowHeight },
      { key: 'PageUp', focus: 'Delete 0', top: 0 },
      { key: 'End', focus: 'Delete 999', top: 988 * rowHeight },
      { key: 'ArrowUp', focus: 'Delete 998', top: 988 * rowHeight },
      { key: 'Home', ctrlKey: true, focus: 'Delete 0', top: 0 },
      { key: 'End', ctrlKey: true, focus: 'Delete 999', top: 988 * rowHeight },
      { key: 'Home', focus: 'Delete 0', top: 0 },
      { key: 'PageDown', focus: 'Delete 11', top: 0 },
      // A step past the edge of the view scrolls a third of the view further; one inside it, not.
      { key: 'ArrowDown', focus: 'Delete 12', top: 13 * rowHeight - 600 + 200 },
      { key: 'ArrowUp', focus: 'Delete 11', top: 13 * rowHeight - 600 + 200 },
    ];
    for (const { key, ctrlKey = false, focus, top } of presses) {
      await press(key, { ctrlKey });
      expect([key, ctrlKey, focused(), box().scrollTop]).toEqual([key, ctrlKey, focus, top]);
      expect(tabStops()).toEqual([focus.replace('Delete', 'Item'), focus]);
    }
  });

  it('keeps the item at the top of the view through changes of the list, and starts a new query at the top', () => {
    const keys = numbers(1000);
    const { rerender } = render(<List keys={keys} />);
    scrollTo(500 * rowHeight + 20);
    const cases: { change: number[]; top: number }[] = [
      { change: keys.filter((k) => k !== 100), top: 499 * rowHeight + 20 },
      { change: [-1, ...keys.filter((k) => k !== 100)], top: 500 * rowHeight + 20 },
      { change: [-1, ...keys.filter((k) => k !== 100 && k !== 500)], top: 500 * rowHeight + 20 },
    ];
    for (const { change, top } of cases) {
      rerender(<List keys={change} />);
      expect(box().scrollTop).toBe(top);
    }
    expect(tabStops()).toEqual(['Item 502', 'Delete 502']);
    rerender(<List keys={keys.filter((k) => k % 2 === 0)} query="even" />);
    expect(box().scrollTop).toBe(0);
    expect(tabStops()).toEqual(['Item 0', 'Delete 0']);
  });

  it('gives the focus of a control that went with its item to the same control of the item in its place', () => {
    const keys = numbers(15);
    const { rerender } = render(<List keys={keys} />);
    act(() => screen.getByText('Delete 10').focus());
    rerender(<List keys={keys.filter((k) => k !== 10)} />);
    expect(focused()).toBe('Delete 11');
    // The last item hands the focus back to the one before it.
    act(() => screen.getByText('Item 14').focus());
    rerender(<List keys={keys.filter((k) => k !== 10 && k !== 14)} />);
    expect(focused()).toBe('Item 13');
  });
});
