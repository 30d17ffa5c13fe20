import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Card } from './card';

describe('Card', () => {
  it('wears its shadow itself when it holds no scrolling box', () => {
    render(<Card data-testid="card" className="p-5">text</Card>);
    const card = screen.getByTestId('card');
    expect(card.className.split(' ')).toEqual(expect.arrayContaining(['shadow-card', 'rounded-xl', 'p-5']));
    expect(card.textContent).toBe('text');
  });

  it('holding a scrolling box, leaves its shadow to hidden pieces drawn before it', () => {
    render(
      <Card holdsScroller data-testid="card" aria-busy className="overflow-auto">
        <div role="grid" />
      </Card>,
    );
    const card = screen.getByTestId('card');
    expect(card.className.split(' ')).not.toContain('shadow-card');
    expect(card.className.split(' ')).toEqual(expect.arrayContaining(['rounded-xl', 'overflow-auto']));
    expect(card.getAttribute('aria-busy')).toBe('true');
    expect(card.querySelector('[role="grid"]')).not.toBeNull();

    // Drawn in the order of the markup, so the pieces must come first to lie under the card.
    const pieces = [...card.parentElement!.children].slice(0, -1);
    expect(card.parentElement!.lastElementChild).toBe(card);
    expect(pieces.map((p) => p.className)).toEqual([
      'card-shadow card-shadow-top',
      'card-shadow card-shadow-bottom',
      'card-shadow card-shadow-left',
      'card-shadow card-shadow-right',
    ]);
    for (const piece of pieces) expect(piece.getAttribute('aria-hidden')).toBe('true');
  });
});
