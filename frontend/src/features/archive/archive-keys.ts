// Moving through the archive list with the keyboard.

/** The next highlighted row; from no highlight, up lands on the last row and down on the first. */
export function moveHighlight(current: number | null, count: number, direction: 'up' | 'down'): number | null {
  if (count <= 0) return null;
  if (current === null || current < 0 || current >= count) return direction === 'up' ? count - 1 : 0;
  return direction === 'up' ? Math.max(0, current - 1) : Math.min(count - 1, current + 1);
}

/** Enter on a control does that control's own thing; only elsewhere in the list does it open a row. */
export function enterOpensRow(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return true;
  return target.closest('button, a[href], input, textarea, select, [role="listbox"], [role="combobox"], [role="option"], [role="button"], [role="link"], [contenteditable]:not([contenteditable="false"])') === null;
}
