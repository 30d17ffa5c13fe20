import { describe, expect, it } from 'vitest';
import { gridStep, type GridAction } from './grid-keys';

const cols = [0, 1, 2, 3, 4, 5];

describe('grid keys', () => {
  it.each([
    ['up from the first line', 'up', 0, 2, null],
    ['down', 'down', 0, 2, { row: 1, col: 2 }],
    ['down from the last line', 'down', 2, 2, null],
    ['left wraps to the line above', 'left', 1, 0, { row: 0, col: 5 }],
    ['left on the very first cell', 'left', 0, 0, null],
    ['right wraps to the line below', 'right', 0, 5, { row: 1, col: 0 }],
    ['right on the very last cell', 'right', 2, 5, null],
  ] as const)('%s', (_name, action, row, col, want) => {
    expect(gridStep(action as GridAction, row, col, 3, cols)).toEqual(want);
  });

  it('skips the margin column where there is none', () => {
    expect(gridStep('right', 0, 3, 1, [0, 1, 2, 3, 5])).toEqual({ row: 0, col: 5 });
    expect(gridStep('left', 1, 0, 2, [0, 1, 2, 3, 5])).toEqual({ row: 0, col: 5 });
  });
});
