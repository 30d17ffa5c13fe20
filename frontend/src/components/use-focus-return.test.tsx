import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { Notice } from './notice';
import { ToastProvider, useToast, type ToastApi } from './toast';

let toasts: ToastApi;
let setRows: (rows: string[]) => void;

// A list of rows with a control each, a control outside it, and a notice its rows can raise.
function Page({ notice }: { notice: boolean }) {
  toasts = useToast();
  const [rows, set] = useState(['Draft 1', 'Draft 2', 'Draft 3']);
  const [shown, setShown] = useState(notice);
  setRows = set;
  return (
    <>
      <button type="button">Refresh</button>
      <table>
        <tbody>
          {rows.map((name) => (
            <tr key={name}>
              <td>
                <button type="button" tabIndex={name === rows[0] ? 0 : -1}>
                  {name}
                </button>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {shown && (
        <Notice tone="info">
          Invite code issued.
          <button type="button" onClick={() => setShown(false)}>
            Dismiss
          </button>
        </Notice>
      )}
    </>
  );
}

function mount(notice = false) {
  render(
    <ToastProvider>
      <Page notice={notice} />
    </ToastProvider>,
  );
}

const button = (name: string) => screen.getByRole('button', { name });
const focused = () => document.activeElement?.textContent ?? null;

// What the keyboard does: the focus moves from one control to the next, which is told where it came from.
function tabTo(to: HTMLElement) {
  const from = document.activeElement;
  to.focus();
  if (!(from instanceof HTMLElement) || from === document.body) return;
  // jsdom names no related target for a focus given by script; a Tab names the control left.
  fireEvent.focus(to, { relatedTarget: from });
}

async function press(control: HTMLElement) {
  await act(async () => {
    fireEvent.click(control);
  });
  // The focus is given back once the notice has gone.
  await act(async () => {});
}

describe('a notice that goes while it holds the focus', () => {
  it('gives the focus back to the control it came from', async () => {
    mount();
    button('Draft 2').focus();
    act(() => toasts.pushToast('success', 'Draft deleted.'));
    tabTo(button('Dismiss notification'));
    await press(button('Dismiss notification'));
    expect(screen.queryByText('Draft deleted.')).toBeNull();
    expect(focused()).toBe('Draft 2');
  });

  it("gives it to the list's tab stop when that control went meanwhile", async () => {
    mount();
    button('Draft 2').focus();
    act(() => toasts.pushToast('success', 'Draft deleted.'));
    tabTo(button('Dismiss notification'));
    act(() => setRows(['Draft 1', 'Draft 3']));
    await press(button('Dismiss notification'));
    expect(focused()).toBe('Draft 1');
  });

  it('gives it to where it was when the toast was asked for, when the focus came from nowhere', async () => {
    mount();
    button('Refresh').focus();
    act(() => toasts.pushToast('error', "We couldn't load your drafts."));
    act(() => (document.activeElement as HTMLElement).blur());
    button('Dismiss notification').focus();
    await press(button('Dismiss notification'));
    expect(focused()).toBe('Refresh');
  });

  it('does so for a notice in the page too, and leaves a focus that is elsewhere alone', async () => {
    mount(true);
    button('Draft 1').focus();
    tabTo(button('Dismiss'));
    await press(button('Dismiss'));
    expect(screen.queryByText('Invite code issued.')).toBeNull();
    expect(focused()).toBe('Draft 1');

    act(() => toasts.pushToast('info', 'Saved.'));
    button('Refresh').focus();
    await press(button('Dismiss notification'));
    expect(focused()).toBe('Refresh');
  });
});
