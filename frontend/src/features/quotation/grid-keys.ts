// Where a grid key moves the focus: the line-level cells are numbered per line by
// column, and sideways moves wrap to the neighbouring line.

export type GridAction = 'up' | 'down' | 'left' | 'right';

/** The target cell, or null when the move leaves the grid. */
export function gridStep(
  action: GridAction,
  row: number,
  col: number,
  rows: number,
  columns: readonly number[],
): { row: number; col: number } | null {
  const at = columns.indexOf(col);
  const first = columns[0];
  const last = columns[columns.length - 1];
  switch (action) {
    case 'up':
      return row > 0 ? { row: row - 1, col } : null;
    case 'down':
      return row < rows - 1 ? { row: row + 1, col } : null;
    case 'left':
      if (at > 0) return { row, col: columns[at - 1] };
      return row > 0 ? { row: row - 1, col: last } : null;
    case 'right':
      if (at >= 0 && at < columns.length - 1) return { row, col: columns[at + 1] };
      return row < rows - 1 ? { row: row + 1, col: first } : null;
  }
}
