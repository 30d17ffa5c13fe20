import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Modal } from './modal';

function Dialog({ onEscape }: { onEscape?: () => void }) {
  return (
    <Modal label="Discard unsaved changes?" role="alertdialog" onEscape={onEscape}>
      <button type="button">Keep editing</button>
      <button type="button" disabled>
        Disabled
      </button>
      <button type="button">Discard changes</button>
    </Modal>
  );
}

describe('Modal focus handling', () => {
  it('cycles Tab and Shift+Tab through its enabled controls', () => {
    render(<Dialog />);
    const keep = screen.getByRole('button', { name: 'Keep editing' });
    const discard = screen.getByRole('button', { name: 'Discard changes' });
    expect(document.activeElement).toBe(keep);
    fireEvent.keyDown(keep, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(discard);
    fireEvent.keyDown(discard, { key: 'Tab' });
    expect(document.activeElement).toBe(keep);
  });

  it('focuses itself when it holds nothing focusable', () => {
    render(<Modal label="Empty">text</Modal>);
    const dialog = screen.getByRole('dialog', { name: 'Empty' });
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(dialog, { key: 'Tab' });
    expect(document.activeElement).toBe(dialog);
  });

  it('takes Escape before the page sees it when asked to', () => {
    const onEscape = vi.fn();
    const pageKeys = vi.fn();
    document.addEventListener('keydown', pageKeys);
    render(<Dialog onEscape={onEscape} />);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    document.removeEventListener('keydown', pageKeys);
    expect(onEscape).toHaveBeenCalledTimes(1);
    expect(pageKeys).not.toHaveBeenCalled();
  });

  it('gives focus to the element it was told to return to', () => {
    const { rerender } = render(
      <>
        <input aria-label="Target" />
      </>,
    );
    const target = screen.getByRole('textbox', { name: 'Target' });
    rerender(
      <>
        <input aria-label="Target" />
        <Modal label="Note" returnFocus={target}>
          <button type="button">OK</button>
        </Modal>
      </>,
    );
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'OK' }));
    rerender(
      <>
        <input aria-label="Target" />
      </>,
    );
    expect(document.activeElement).toBe(target);
  });
});
