import { afterEach, describe, expect, it } from 'vitest';
import { markEveryoneSignedOut, signedOutByRestoreText } from '../lib/error-text';
import { loadFailedText, outOfDateText, type ListFailureTexts } from './list-failure';

const texts: ListFailureTexts = {
  loadFailed: "We couldn't load the quotation archive. Check the database connection and try again.",
  loadFailedCause: 'database',
  couldNotLoad: "We couldn't load the quotation archive.",
  outOfDate: "These quotations may be out of date: we couldn't read the archive again.",
};

afterEach(() => markEveryoneSignedOut(false));

// What the host rejects a list read with (backend/apiclient: the transfer's own words, wrapped by
// the step that failed, or the service's refusal), and what a person reads for it.
describe('why a list read failed', () => {
  it.each([
    [
      'a link that stalled part-way through the list',
      'read server response: stalled: no byte moved for 30 s with 2100000 of 6400000 bytes received',
      'The connection stalled: nothing arrived for 30 s, with 2.1 of 6.4 MB received.',
    ],
    [
      'a stall in a list sent without its length',
      'read server response: stalled: no byte moved for 30 s with 2100000 bytes received',
      'The connection stalled: nothing arrived for 30 s, with 2.1 MB received.',
    ],
    ['a stall before any of the list came', 'reach the quotation server: stalled: no byte moved for 30 s', 'The connection stalled: nothing arrived for 30 s.'],
    [
      'a request sent whole that no reply answered',
      'reach the quotation server: the request was sent whole and no reply came: no reply within 30 s',
      'The quotation service did not answer within 30 s.',
    ],
    [
      'a connection closed before any reply',
      'reach the quotation server: the request was sent whole and no reply came: Empty reply from server',
      'The quotation service did not answer.',
    ],
    [
      'a service that cannot be reached',
      'reach the quotation server: Failed to connect to 127.0.0.1 port 8080 after 0 ms: Could not connect to server',
      'The quotation service could not be reached.',
    ],
    // The cause the archive's own text names: a first read that failed for it keeps that text.
    ['a service whose database does not answer', 'the service is temporarily unavailable; try again shortly', 'The quotation service cannot reach its database.', texts.loadFailed],
    ['a service that refused', 'the service is busy; try again shortly', 'The quotation service refused the list: the service is busy; try again shortly.'],
    [
      'a refusal for a full disk',
      "the server's disk is full: there is no room left in its temporary folder, so nothing was changed; the server's administrator must free space on that disk",
      "The quotation service refused the list: the server's disk is full: there is no room left in its temporary folder, so nothing was changed; the server's administrator must free space on that disk.",
    ],
    ['a fault of the service\'s own', 'internal server error', 'The quotation service refused the list: internal server error.'],
    ['an answer that is not a list', 'read server response: Quotations: expected an array', "The quotation service's answer could not be read."],
  ])('%s', (_name, failure, cause, firstRead?: string) => {
    expect(outOfDateText(failure, texts)).toBe(`${texts.outOfDate} ${cause}`);
    expect(loadFailedText(failure, texts)).toBe(firstRead ?? `${texts.couldNotLoad} ${cause}`);
  });

  it.each([
    ['a page fault', new TypeError('window.kivo is undefined')],
    ['an empty rejection', ''],
    ['nothing at all', undefined],
    ['a host text that names no cause', 'not signed in'],
  ])('%s: no cause is guessed, and the screen keeps its own words', (_name, failure) => {
    expect(loadFailedText(failure, texts)).toBe(texts.loadFailed);
    expect(outOfDateText(failure, texts)).toBe(texts.outOfDate);
  });

  it('says everyone was signed out once a restore has done so, whatever the read met', () => {
    markEveryoneSignedOut(true);
    const refused = 'signed out; sign in again';
    expect(loadFailedText(refused, texts)).toBe(signedOutByRestoreText);
    expect(outOfDateText(refused, texts)).toBe(signedOutByRestoreText);
  });
});
