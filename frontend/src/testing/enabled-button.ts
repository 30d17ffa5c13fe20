// A button a screen shows before the answer it waits for (disabled until then). A click on it while
// disabled does nothing, so a test presses it once it is enabled, however long the answer takes.
import { screen, waitFor } from '@testing-library/react';
import { expect } from 'vitest';

export function enabledButton(name: string): Promise<HTMLButtonElement> {
  return waitFor(() => {
    const button = screen.getByRole('button', { name }) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    return button;
  });
}
