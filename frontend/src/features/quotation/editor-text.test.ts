import { describe, expect, it } from 'vitest';
import { relativeTime } from '../../lib/relative-time';
import { currencyMismatchMessage, descriptionToEditorLines, parseDayCount } from './editor-text';

describe('editor texts', () => {
  it.each([
    ['300', 255],
    ['1234', 123],
    ['1a2', 12],
    ['', 0],
  ])('day count of %s', (text, want) => {
    expect(parseDayCount(text)).toBe(want);
  });

  const now = new Date('2025-03-10T12:00:00Z');
  it.each([
    [30, 'just now'],
    [89, '1 minute ago'],
    [90 * 60, '2 hours ago'],
    [3600, '1 hour ago'],
    [2 * 86400, '2 days ago'],
  ])('%d seconds ago reads %s', (seconds, want) => {
    expect(relativeTime(new Date(now.getTime() - seconds * 1000).toISOString(), now)).toBe(want);
  });

  it('writes older times as a date and unreadable ones as nothing', () => {
    expect(relativeTime(new Date(now.getTime() - 40 * 86400 * 1000).toISOString(), now)).toMatch(/2025/);
    expect(relativeTime('yesterday', now)).toBe('');
  });

  it('splits a stored description into its description and bullets', () => {
    expect(descriptionToEditorLines('Pump\n  unit\n- 220 V\n\n * spare ')).toEqual({ description: 'Pump unit', bullets: ['220 V', 'spare'] });
  });

  it.each([
    ['idr ', 'IDR', { kind: 'draft', name: 'x' }, null],
    ['USD', 'IDR', { kind: 'draft', name: '  ' }, /^This draft was saved in USD, but the company currency is now IDR\..*back to USD to edit it\.$/],
    ['EUR', 'idr', { kind: 'draft', name: ' Q1 ' }, /^Draft "Q1" was saved in EUR/],
    ['EUR', '', { kind: 'revision', quoteNumber: 'Q-7', revision: 3 }, /^Revision 03 of quotation Q-7 was issued in EUR, but the company currency is now IDR\. .* cannot be edited\. Switch/],
  ] as const)('currency guard %s against %s', (stored, company, subject, want) => {
    const got = currencyMismatchMessage(stored, company, subject);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatch(want);
  });
});
