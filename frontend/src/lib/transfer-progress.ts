// How far a long transfer has come, in the words the screens waiting on one show.

// Megabytes of a million bytes, as a link's speed and a download's size are counted.
const megabytes = (bytes: number) => (bytes / 1_000_000).toFixed(1);

/**
 * "1.9 of 10.4 MB received" (or "sent"), or "1.9 MB received" for a transfer whose length is not
 * known; null before any byte has moved. The bytes are those that crossed the link.
 */
export function transferProgressText(moved: number, total: number, direction: 'received' | 'sent'): string | null {
  if (!(moved > 0)) return null;
  if (total > 0) return `${megabytes(Math.min(moved, total))} of ${megabytes(total)} MB ${direction}`;
  return `${megabytes(moved)} MB ${direction}`;
}
