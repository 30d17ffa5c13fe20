import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ShortcutHelpDialog } from './shortcut-help-dialog';

function Harness({ onClose }: { onClose?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Help
      </button>
      {open && (
        <ShortcutHelpDialog
          onClose={() => {
            onClose?.();
            setOpen(false);
          }}
        />
      )}
    </>
  );
}

function openDialog(onClose?: () => void) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Win32');
  render(<Harness onClose={onClose} />);
  const opener = screen.getByRole('button', { name: 'Help' });
  opener.focus();
  fireEvent.click(opener);
  return { opener, dialog: screen.getByRole('dialog', { name: 'Keyboard shortcuts' }) };
}

describe('ShortcutHelpDialog', () => {
  it('lists the three groups with the bindings read at opening', () => {
    localStorage.setItem('kivo-shortcuts', JSON.stringify({ exportPdf: { mod: true, shift: true, key: 'e' } }));
    const { dialog } = openDialog();
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['Editor', 'Pages', 'Archive']);
    const row = screen.getByText('Export PDF').closest('li')!;
    expect(row.querySelector('kbd')!.textContent).toBe('Ctrl+⇧+E');
  });

  it('takes focus, keeps Tab inside and gives focus back on closing', () => {
    const { opener } = openDialog();
    const close = screen.getByRole('button', { name: 'Close' });
    expect(document.activeElement).toBe(close);
    // Close is the only focusable element: Tab and Shift+Tab both stay on it.
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(close);
    // Focus that wandered outside is brought back in.
    opener.focus();
    fireEvent.keyDown(opener, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.click(close);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('closes on a backdrop click but not on a click inside', () => {
    const onClose = vi.fn();
    const { dialog } = openDialog(onClose);
    fireEvent.mouseDown(dialog);
    fireEvent.click(dialog);
    expect(onClose).not.toHaveBeenCalled();
    // A press that starts inside and ends on the backdrop is not a backdrop click either.
    const backdrop = dialog.parentElement!;
    fireEvent.mouseDown(dialog);
    fireEvent.click(backdrop);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
