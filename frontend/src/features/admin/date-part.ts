/** The first ten characters of a service timestamp: its calendar date. */
export function datePart(timestamp: string | undefined | null): string {
  return (timestamp ?? '').slice(0, 10);
}
