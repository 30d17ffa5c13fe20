import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { PurchaseOrderSourceCard, linkHint } from './editor-cards';

// The card as the editor uses it: its button opens the source picker over the page.
function CardWithPicker({ compact }: { compact: boolean }) {
  const [picking, setPicking] = useState(false);
  return (
    <>
      <PurchaseOrderSourceCard sourceState="never" quoteNumber="" sourceRevision={0} correcting={false} compact={compact} onChooseSource={() => setPicking(true)} />
      {picking && <div role="dialog" aria-label="Select a quotation" />}
    </>
  );
}

describe('the link button hint', () => {
  it.each([false, true])('shows while pointed at and is gone once the picker opens (compact %s)', (compact) => {
    render(<CardWithPicker compact={compact} />);
    const button = screen.getByRole('button', { name: 'Link a Quotation' });
    expect(screen.queryByRole('tooltip')).toBeNull();

    fireEvent.pointerEnter(button.parentElement!);
    expect(screen.getByRole('tooltip').textContent).toBe(linkHint);

    fireEvent.click(button);
    expect(screen.getByRole('dialog', { name: 'Select a quotation' })).toBeTruthy();
    expect(screen.queryByRole('tooltip')).toBeNull();
    // No native title either: the window would keep drawing that over the picker.
    expect(screen.queryByTitle(linkHint)).toBeNull();
  });

  it('is the button description for assistive technology and follows keyboard focus', () => {
    render(<CardWithPicker compact={false} />);
    const button = screen.getByRole('button', { name: 'Link a Quotation' });
    expect(button.getAttribute('aria-describedby')).toBe(screen.getByRole('tooltip', { hidden: true }).id);
    fireEvent.focus(button);
    expect(screen.getByRole('tooltip')).toBeTruthy();
    fireEvent.keyDown(button, { key: 'Escape' });
    expect(screen.queryByRole('tooltip')).toBeNull();
  });
});
