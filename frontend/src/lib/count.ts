// Counts as the page writes them: grouped in thousands ("28,571", "100,000"), in the page's one
// locale, so that a count reads the same on every screen.
const grouping = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

export function countText(n: number): string {
  return Number.isFinite(n) ? grouping.format(n) : String(n);
}
