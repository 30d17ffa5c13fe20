/** A revision number as the screens show it: at least two digits. */
export function padRevision(revision: number): string {
  return String(revision).padStart(2, '0');
}
