import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { Tabs } from './tabs';

const items = [
  { id: 'general', label: 'General' },
  { id: 'units', label: 'Units' },
  { id: 'logo', label: 'Logo' },
];

function Harness({ initial }: { initial: string }) {
  const [active, setActive] = useState(initial);
  return <Tabs items={items} active={active} onSelect={setActive} label="Company" idPrefix="company" />;
}

const selected = () => screen.getByRole('tab', { selected: true });

describe('Tabs', () => {
  it.each([
    ['ArrowRight on the last wraps to the first', 'logo', 'ArrowRight', 'General'],
    ['ArrowLeft on the first wraps to the last', 'general', 'ArrowLeft', 'Logo'],
    ['ArrowRight moves on', 'general', 'ArrowRight', 'Units'],
    ['Home selects the first', 'logo', 'Home', 'General'],
    ['End selects the last', 'general', 'End', 'Logo'],
    ['an unknown active id counts from the first', 'nope', 'ArrowRight', 'Units'],
  ])('%s', (_name, initial, key, want) => {
    render(<Harness initial={initial} />);
    fireEvent.keyDown(screen.getByRole('tablist'), { key });
    expect(selected().textContent).toBe(want);
    expect(document.activeElement).toBe(selected());
  });

  it('keeps only the active tab in the tab order and names the panels', () => {
    render(<Harness initial="units" />);
    expect(screen.getAllByRole('tab').map((t) => t.tabIndex)).toEqual([-1, 0, -1]);
    expect(selected().id).toBe('company-tab-units');
    expect(selected().getAttribute('aria-controls')).toBe('company-panel-units');
  });

  it('leaves other keys alone', () => {
    render(<Harness initial="units" />);
    const notHandled = fireEvent.keyDown(screen.getByRole('tablist'), { key: 'a' });
    expect(notHandled).toBe(true);
    expect(selected().textContent).toBe('Units');
  });
});
