import { describe, expect, it } from 'vitest';
import { passwordProblem } from './password-rule';

describe('passwordProblem', () => {
  const short = 'Choose a password of at least 10 characters.';
  const long = 'Choose a password of at most 1,024 characters.';
  const blank = 'Choose a password that is not only spaces or invisible characters.';
  it.each([
    ['nine characters', 'abcdefghi', short],
    ['ten characters', 'abcdefghij', null],
    // 18 UTF-16 units, nine code points: the service counts nine too.
    ['nine emoji', '😀'.repeat(9), short],
    ['ten emoji', '😀'.repeat(10), null],
    ['ten spaces', ' '.repeat(10), blank],
    ['ten zero-width spaces', '\u200B'.repeat(10), blank],
    ['ideographic spaces and joiners', '\u3000\u200D'.repeat(6), blank],
    ['tags outside the basic plane', '\u{E0041}'.repeat(10), blank],
    ['spaces around words', ' spaces around ', null],
    ['1,024 characters', 'a'.repeat(1024), null],
    ['1,025 characters', 'a'.repeat(1025), long],
    ['100,000 characters', 'a'.repeat(100000), long],
  ])('%s', (_name, password, expected) => {
    expect(passwordProblem(password)).toBe(expected);
  });
});
