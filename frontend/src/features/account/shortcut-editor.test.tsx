import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../../components';
import { ShortcutEditor } from './shortcut-editor';

beforeEach(() => {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('Linux x86_64');
});

function mount() {
  render(
    <ToastProvider>
      <ShortcutEditor />
    </ToastProvider>,
  );
}

const chordButton = (label: string) => screen.getByRole('button', { name: new RegExp(`^Rebind ${label}\\. Currently `) });
const stored = () => localStorage.getItem('kivo-shortcuts');

function capture(label: string) {
  const button = chordButton(label);
  fireEvent.click(button);
  expect(button.textContent).toBe('Press keys…');
  return button;
}

describe('ShortcutEditor', () => {
  it('refuses a chord held by another action and keeps capturing', () => {
    mount();
    const button = capture('Go to Home');
    fireEvent.keyDown(button, { key: '1', altKey: true });
    expect(screen.getByRole('alert').textContent).toBe('Alt+1 is already Go to Quotation Editor.');
    expect(button.textContent).toBe('Press keys…');
    expect(stored()).toBeNull();
  });

  it('saves a free chord, confirms it and keeps the key press from the page', () => {
    const pageKeys = vi.fn();
    document.addEventListener('keydown', pageKeys);
    mount();
    const button = capture('Go to Home');
    fireEvent.keyDown(button, { key: 'Alt', altKey: true }); // a lone modifier keeps waiting
    expect(button.textContent).toBe('Press keys…');
    fireEvent.keyDown(button, { key: 'H', altKey: true, shiftKey: true });
    document.removeEventListener('keydown', pageKeys);
    expect(pageKeys).not.toHaveBeenCalled();
    expect(chordButton('Go to Home').getAttribute('aria-label')).toBe('Rebind Go to Home. Currently Alt+⇧+H');
    expect(JSON.parse(stored()!)).toEqual({ gotoHome: { mod: false, ctrl: false, shift: true, alt: true, key: 'h' } });
    expect(screen.getByText('Shortcut updated. It works immediately.')).toBeTruthy();
  });

  it('accepts a chord used in another scope', () => {
    mount();
    fireEvent.keyDown(capture('Archive: previous'), { key: 'Tab' }); // the grid's Tab
    expect(JSON.parse(stored()!)).toEqual({ archiveUp: { mod: false, ctrl: false, shift: false, alt: false, key: 'Tab' } });
  });

  it('ends the capture on Escape without a change', () => {
    mount();
    const button = capture('Export PDF');
    fireEvent.keyDown(button, { key: 'Escape' });
    expect(button.textContent).toBe('Ctrl+S');
    expect(stored()).toBeNull();
  });

  it('resets one action to an empty override set, and all to no key', () => {
    mount();
    fireEvent.keyDown(capture('Export PDF'), { key: 'e', ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Reset Export PDF to default' }));
    expect(stored()).toBe('{}');
    expect(chordButton('Export PDF').textContent).toBe('Ctrl+S');
    expect(screen.queryByRole('button', { name: 'Reset Export PDF to default' })).toBeNull();

    fireEvent.keyDown(capture('Prepare quotation'), { key: 'p', ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: 'Reset all to defaults' }));
    expect(stored()).toBeNull();
    expect(chordButton('Prepare quotation').textContent).toBe('Ctrl+Enter');
    expect(screen.getByText('Shortcuts reset to defaults.')).toBeTruthy();
  });

  it('reports a refusing storage and keeps the previous binding', () => {
    mount();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    fireEvent.keyDown(capture('Export PDF'), { key: 'e', ctrlKey: true });
    expect(screen.getByText("We couldn't save this setting on this device.")).toBeTruthy();
    expect(chordButton('Export PDF').textContent).toBe('Ctrl+S');
  });
});
