// Small pieces every administration screen shares.

/** Destructive actions are armed by typing the target's name; case and surrounding blanks do not count. */
export function typedMatches(typed: string, target: string): boolean {
  return typed.trim().toLowerCase() === target.toLowerCase();
}

/** The first ten characters of a service timestamp: its calendar date. */
export function datePart(timestamp: string | undefined | null): string {
  return (timestamp ?? '').slice(0, 10);
}

/** A pulsing block shown while a list or card loads. */
export function Pulse({ label, className = 'h-24' }: { label: string; className?: string }) {
  return <div role="status" aria-label={label} className={`${className} animate-pulse rounded-lg bg-paper-muted`} />;
}
