import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { DiscardChangesDialog } from './discard-changes-dialog';
import type { PageId } from './pages';
import { useUnsavedChangesGuard } from './use-unsaved-changes-guard';

// A page with an editor whose dirty flag the test sets, and buttons that ask the guard.
function Harness({ start = 'create' as PageId, editorDirty = true, onDiscard = vi.fn(), after = vi.fn() }) {
  const [page, setPage] = useState<PageId>(start);
  const guard = useUnsavedChangesGuard(page, setPage, {
    dirtyPages: { create: editorDirty },
    onDiscard,
  });
  return (
    <>
      <p data-testid="page">{page}</p>
      <button onClick={() => guard.request('home')}>Go home</button>
      <button onClick={() => guard.request(page)}>Stay</button>
      <button onClick={() => guard.request(page, after)}>Sign out</button>
      <button onClick={() => guard.setDirty(true)}>Edit order</button>
      {guard.pendingPage !== null && (
        <DiscardChangesDialog
          onKeepEditing={guard.keepEditing}
          onDiscard={guard.discard}
          returnFocus={guard.pendingReturnFocus}
          description={guard.pendingDescription}
        />
      )}
    </>
  );
}

const dialog = () => screen.queryByRole('alertdialog', { name: 'Discard unsaved changes?' });
const page = () => screen.getByTestId('page').textContent;

describe('unsaved-changes guard', () => {
  it('asks before leaving a dirty editor; Escape keeps everything and returns focus', () => {
    const onDiscard = vi.fn();
    render(<Harness onDiscard={onDiscard} />);
    const goHome = screen.getByRole('button', { name: 'Go home' });
    goHome.focus();
    fireEvent.click(goHome);
    expect(dialog()).not.toBeNull();
    expect(screen.getByText('The quotation in the editor has unsaved changes. They will be lost.')).toBeTruthy();
    // Focus starts on the first button of the dialog.
    expect(document.activeElement?.textContent).toBe('Keep editing');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(dialog()).toBeNull();
    expect(page()).toBe('create');
    expect(onDiscard).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(goHome);
  });

  it('discards the work and then goes where it was asked', () => {
    const onDiscard = vi.fn();
    render(<Harness onDiscard={onDiscard} />);
    fireEvent.click(screen.getByRole('button', { name: 'Go home' }));
    fireEvent.click(screen.getByRole('button', { name: 'Discard changes' }));
    expect(onDiscard).toHaveBeenCalledWith('create');
    expect(page()).toBe('home');
    expect(dialog()).toBeNull();
  });

  it('runs an action in place of navigating, after asking', () => {
    const after = vi.fn();
    render(<Harness after={after} />);
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(after).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Discard changes' }));
    expect(after).toHaveBeenCalledTimes(1);
    expect(page()).toBe('create');
  });

  it.each([
    ['a request to the current page', 'create' as PageId, true, 'Stay', 'create'],
    ['a clean editor', 'create' as PageId, false, 'Go home', 'home'],
  ])('lets %s through without asking', (_n, start, dirty, button, landed) => {
    render(<Harness start={start} editorDirty={dirty} />);
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(dialog()).toBeNull();
    expect(page()).toBe(landed);
  });

  it('guards the purchase-order editor by its own flag, with the saved-draft wording', () => {
    render(<Harness start="po" editorDirty={false} />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit order' }));
    fireEvent.click(screen.getByRole('button', { name: 'Go home' }));
    expect(screen.getByText('The draft was saved earlier. Changes since then will be lost.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Discard changes' }));
    expect(page()).toBe('home');
  });

  // Work that became saved while the question was open (an export answered after the person asked
  // to leave) loses nothing: the question goes, and so does the person, where they asked to.
  it.each([
    ['a page change', 'Go home', 'home', 0],
    ['an action', 'Sign out', 'create', 1],
  ])('goes on with %s once the work it asked about is kept, discarding nothing', (_n, button, landed, afterCalls) => {
    const onDiscard = vi.fn();
    const after = vi.fn();
    const { rerender } = render(<Harness onDiscard={onDiscard} after={after} />);
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(dialog()).not.toBeNull();

    rerender(<Harness onDiscard={onDiscard} after={after} editorDirty={false} />);
    expect(dialog()).toBeNull();
    expect(page()).toBe(landed);
    expect(after).toHaveBeenCalledTimes(afterCalls);
    expect(onDiscard).not.toHaveBeenCalled();
  });

  it('still asks when the work changes again before the answer', () => {
    const { rerender } = render(<Harness />);
    fireEvent.click(screen.getByRole('button', { name: 'Go home' }));
    rerender(<Harness editorDirty />);
    expect(dialog()).not.toBeNull();
    expect(page()).toBe('create');
  });

  it('keeps Tab inside the dialog', () => {
    render(<Harness />);
    fireEvent.click(screen.getByRole('button', { name: 'Go home' }));
    const discard = screen.getByRole('button', { name: 'Discard changes' });
    discard.focus();
    fireEvent.keyDown(discard, { key: 'Tab' });
    expect(document.activeElement?.textContent).toBe('Keep editing');
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(discard);
  });
});
