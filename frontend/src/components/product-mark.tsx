// The product mark: a folded sheet in ink with a warm internal-tone corner.

export function ProductMark({ height, className }: { height: number; className?: string }) {
  return (
    <svg
      viewBox="0 0 40 40"
      height={height}
      width={height}
      aria-hidden="true"
      focusable="false"
      className={className}
    >
      <rect x="4" y="4" width="32" height="32" rx="9" fill="var(--color-ink-900)" />
      <path d="M14 11v18M14 20l10-9M17.5 17l7.5 12" stroke="var(--color-white)" strokeWidth="3.2" strokeLinecap="round" strokeLinejoin="round" fill="none" />
      <circle cx="29.5" cy="29.5" r="3" fill="var(--color-internal-200)" />
    </svg>
  );
}
