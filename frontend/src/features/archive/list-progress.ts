// How far a long list read has come, in the words the archive's placeholders show.
import type { backend } from '../../bindings/models';

// Megabytes of a million bytes, as a link's speed and a download's size are counted.
const megabytes = (bytes: number) => (bytes / 1_000_000).toFixed(1);

/**
 * "1.9 of 6.1 MB received", or "1.9 MB received" for a reply that did not say its length, or
 * "Being prepared — 1.9 MB received" for a list the service was still making when it began to send
 * it (nobody knew its length yet); null before any byte has come. The bytes are those crossing the
 * link (compressed, when the reply is).
 */
export function listProgressText({ Received, Total, Preparing }: backend.ArchiveListProgress): string | null {
  if (!(Received > 0)) return Preparing ? 'Being prepared' : null;
  if (Total > 0) return `${megabytes(Math.min(Received, Total))} of ${megabytes(Total)} MB received`;
  if (Preparing) return `Being prepared — ${megabytes(Received)} MB received`;
  return `${megabytes(Received)} MB received`;
}
