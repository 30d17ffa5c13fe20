import { describe, expect, it } from 'vitest';
import { errorText, failureText, markEveryoneSignedOut, signedOutByRestoreText } from './error-text';

const FALLBACK = 'We could not do that.';

describe('errorText', () => {
  it.each([
    ['a host rejection string', 'login: invalid credentials', 'login: invalid credentials'],
    ['a string is returned untrimmed', '  padded  ', '  padded  '],
    ['a blank string', '  \n ', FALLBACK],
    ['an empty string', '', FALLBACK],
    ['an Error', new Error('boom'), 'boom'],
    ['an Error with a blank message and a code', Object.assign(new Error(' '), { code: 'session_expired' }), 'Session expired'],
    ['an Error with a blank message only', new Error(''), FALLBACK],
    ['an object with a message', { message: 'from reply' }, 'from reply'],
    ['an object with a blank message and a code', { message: '', code: 'rate_limited' }, 'Rate limited'],
    ['a code with several parts', { code: 'po_version_conflict' }, 'Po version conflict'],
    ['a code is trimmed and matched without regard to case', { code: ' PO_Version_conflict ' }, 'PO Version conflict'],
    ['a code without an underscore', { code: 'expired' }, FALLBACK],
    ['a doubled underscore is not a code', { code: 'session__expired' }, FALLBACK],
    ['a code with a hyphen is not a code', { code: 'session-expired' }, FALLBACK],
    ['a code starting with a digit', { code: '1_x' }, FALLBACK],
    ['a code that is not a string', { code: 42 }, FALLBACK],
    ['a message that is not a string', { message: 42, code: 'x' }, FALLBACK],
    ['null', null, FALLBACK],
    ['undefined', undefined, FALLBACK],
    ['a number', 404, FALLBACK],
  ])('%s', (_name, error, want) => {
    expect(errorText(error, FALLBACK)).toBe(want);
  });
});

describe('after a restore signed everyone out', () => {
  it('every failure says so until the mark is cleared', () => {
    markEveryoneSignedOut(true);
    try {
      expect(errorText('list clients: signed out; sign in again', FALLBACK)).toBe(signedOutByRestoreText);
      expect(failureText("We couldn't load your drafts.")).toBe(signedOutByRestoreText);
    } finally {
      markEveryoneSignedOut(false);
    }
    expect(errorText('not signed in', FALLBACK)).toBe('not signed in');
    expect(failureText("We couldn't load your drafts.")).toBe("We couldn't load your drafts.");
  });
});
