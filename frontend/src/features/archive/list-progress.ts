// How far a long list read has come, in the words the archive's placeholders show.
import type { backend } from '../../bindings/models';

// Megabytes of a million bytes, as a link's speed and a download's size are counted.
const megabytes = (bytes: number) => (bytes / 1_000_000).toFixed(1);

const count = new Intl.NumberFormat('en-US');

/**
 * "1.9 of 6.1 MB received", or "1.9 MB received" for a reply that did not say its length, or
 * "Being prepared — 1.9 MB received" for a list the service was still making when it began to send
 * it (nobody knew its length yet), until its first rows have come; with the rows come so far ahead,
 * "2,400 quotations so far — 1.9 MB received"; null before any byte has come. The bytes are those
 * crossing the link (compressed, when the reply is). Once every byte has come the host knows the
 * length, so a list is never said to be prepared after its last byte.
 */
export function listProgressText({ Received, Total, Preparing, Rows }: backend.ArchiveListProgress): string | null {
  if (!(Received > 0)) return Preparing ? 'Being prepared' : null;
  const bytes = Total > 0 ? `${megabytes(Math.min(Received, Total))} of ${megabytes(Total)} MB received` : `${megabytes(Received)} MB received`;
  if (Rows > 0) return `${count.format(Rows)} ${Rows === 1 ? 'quotation' : 'quotations'} so far — ${bytes}`;
  if (Total > 0 || !Preparing) return bytes;
  return `Being prepared — ${bytes}`;
}
