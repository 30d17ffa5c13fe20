import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { SaveButton } from './save-status';

const base = { label: 'Save', busyLabel: 'Saving…', busy: false, state: 'dirty', onSave: () => {} };

describe('SaveButton', () => {
  it('is disabled and shows the reason when invalid', () => {
    render(<SaveButton {...base} invalid="Enter a company name." />);
    expect(screen.getByRole('button', { name: 'Save' })).toHaveProperty('disabled', true);
    expect(screen.getByText('Enter a company name.')).toBeTruthy();
    expect(screen.queryByText('Unsaved changes')).toBeNull();
  });

  it.each([
    ['saving', 'Saving…'],
    ['dirty', 'Unsaved changes'],
    ['saved', 'Saved'],
  ])('shows the %s state', (state, text) => {
    render(<SaveButton {...base} state={state} busy={false} label="Save changes" />);
    expect(screen.getByRole('status').textContent).toBe(text);
    expect(screen.getByRole('button', { name: 'Save changes' })).toHaveProperty('disabled', false);
  });

  it('shows the busy label while busy and the error over the hint', () => {
    render(<SaveButton {...base} busy error="Could not save." hint="Applies to new quotations." />);
    expect(screen.getByRole('button', { name: 'Saving…' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('alert').textContent).toBe('Could not save.');
    expect(screen.queryByText('Applies to new quotations.')).toBeNull();
  });
});
