// Why a list read failed, in words a person can act on, for every list of the page. The host rejects with the text of its error
// chain, never a code: "read server response: stalled: no byte moved for 30 s with 2100000 of
// 6400000 bytes received", "reach the quotation server: Failed to connect to …", or the service's
// own refusal ("the service is temporarily unavailable; try again shortly" when its database does
// not answer). The screens must not blame the database for a link that stalled.
import { failureText } from '../lib/error-text';
import { transferProgressText } from '../lib/transfer-progress';

const stalled = /stalled: no byte moved for (\d+) s(?: with (\d+)(?: of (\d+))? bytes received)?/;
const noReply = /the request was sent whole and no reply came(?:: no reply within (\d+) s)?/;
const transportPrefix = 'reach the quotation server:';
const unreadablePrefixes = ['read server response:', 'decode server response:'];
// The service's fixed text when its database cannot answer (server/errors.h), which the proxies in
// front of it send too when no instance is left to ask.
const databaseText = 'the service is temporarily unavailable';
// How the service's other refusals of a read begin (server/errors.h): busy, a full disk, a conflict
// with another request, a fault of its own. A text that is none of these is not the service's to
// speak for, and the screen says no cause rather than guess one.
const refusals = /^(the service is busy|the server's |internal server error|the request met another one)/i;

export type ListFailureCause = 'stalled' | 'noReply' | 'unreachable' | 'database' | 'unreadable' | 'refused';

export interface ListFailure {
  /** Null when the failure's words name no cause this screen knows (a page fault, a host text of its own). */
  cause: ListFailureCause | null;
  /** The cause as a sentence; empty when it is not known. */
  sentence: string;
}

// The service's words without their closing stop, so the sentence ends with one.
const clause = (text: string) => text.trim().replace(/[.;:\s]+$/, '');

export function listFailure(failure: unknown): ListFailure {
  if (typeof failure !== 'string' || failure.trim() === '') return { cause: null, sentence: '' };
  const text = failure.trim();
  const stall = text.match(stalled);
  if (stall) {
    const [, seconds, received, total] = stall;
    const come = received === undefined ? null : transferProgressText(Number(received), Number(total ?? 0), 'received');
    return {
      cause: 'stalled',
      sentence: come === null ? `The connection stalled: nothing arrived for ${seconds} s.` : `The connection stalled: nothing arrived for ${seconds} s, with ${come}.`,
    };
  }
  const silent = text.match(noReply);
  if (silent) {
    const within = silent[1] === undefined ? '' : ` within ${silent[1]} s`;
    return { cause: 'noReply', sentence: `The quotation service did not answer${within}.` };
  }
  if (text.startsWith(transportPrefix)) return { cause: 'unreachable', sentence: 'The quotation service could not be reached.' };
  if (text.includes(databaseText)) return { cause: 'database', sentence: 'The quotation service cannot reach its database.' };
  if (unreadablePrefixes.some((prefix) => text.startsWith(prefix)))
    return { cause: 'unreadable', sentence: "The quotation service's answer could not be read." };
  if (refusals.test(text)) return { cause: 'refused', sentence: `The quotation service refused the list: ${clause(text)}.` };
  return { cause: null, sentence: '' };
}

/** How a list's screen words its failures. */
export interface ListFailureTexts {
  /** The screen's own text for a first read that failed, kept where it still says why. */
  loadFailed: string;
  /** The cause the screen's own text names, if it names one; any other cause is said in its own words. */
  loadFailedCause?: ListFailureCause;
  /** What a first read that failed for another cause begins with. */
  couldNotLoad: string;
  /** What a read that failed says above the rows an earlier one brought. */
  outOfDate: string;
}

/** The text that stands in the list's place when its first read failed. */
export function loadFailedText(failure: unknown, texts: ListFailureTexts): string {
  const { cause, sentence } = listFailure(failure);
  if (cause === null || cause === texts.loadFailedCause) return failureText(texts.loadFailed);
  return failureText(`${texts.couldNotLoad} ${sentence}`);
}

/** The notice over rows kept from an earlier read, when reading them again failed. */
export function outOfDateText(failure: unknown, texts: ListFailureTexts): string {
  const { sentence } = listFailure(failure);
  return failureText(sentence === '' ? texts.outOfDate : `${texts.outOfDate} ${sentence}`);
}
