import { describe, expect, it } from 'vitest';
import { formatReconciliationTime } from './saved-reconciliation';
import { eveningUTC, useEveningClock } from '../../../testing/evening-clock';

describe('the time of a reconciliation decision', () => {
  useEveningClock();

  it.each([
    ['20:30 UTC is written on the company clock, on the next day', eveningUTC, '17 Dec 2026, 03:30 WIB'],
    ['a time with an offset of its own', '2026-12-16T09:15:00+07:00', '16 Dec 2026, 09:15 WIB'],
    ['no time', '', ''],
    ['not a time', 'later', ''],
  ])('%s', (_name, text, shown) => expect(formatReconciliationTime(text)).toBe(shown));
});
