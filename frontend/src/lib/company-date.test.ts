import { describe, expect, it } from 'vitest';
import { companyDate, companyDateOf } from './company-date';
import { eveningCompanyDay, eveningUTC, useEveningClock } from '../testing/evening-clock';

describe('the company date', () => {
  it.each([
    ['2025-03-01T16:59:59.999Z', '2025-03-01'],
    ['2025-03-01T17:00:00Z', '2025-03-02'],
    ['2025-03-01T20:00:00Z', '2025-03-02'],
    ['2024-12-31T17:00:00Z', '2025-01-01'],
  ])('in WIB at %s is %s', (now, day) => {
    expect(companyDate(Date.parse(now))).toBe(day);
  });
});

describe('the company date of a service timestamp', () => {
  useEveningClock();

  it('is today in WIB at 20:30 UTC', () => expect(companyDate()).toBe(eveningCompanyDay));

  it.each([
    ['an event at 20:30 UTC', eveningUTC, eveningCompanyDay],
    ['a fraction and an offset of its own', '2026-12-17T03:30:00.123456+07:00', '2026-12-17'],
    ['an event before 17:00 UTC', '2026-12-16T16:59:59Z', '2026-12-16'],
    ['the last night of the year', '2026-12-31T18:00:00Z', '2027-01-01'],
    ['a date alone', '2026-12-16', '2026-12-16'],
    ['no zone: not read in the desktop zone', '2026-12-16T20:30:00', '2026-12-16'],
    ['empty', '', ''],
    ['missing', undefined, ''],
    ['not a time', 'yesterday', 'yesterday'],
  ])('%s', (_name, timestamp, day) => expect(companyDateOf(timestamp)).toBe(day));
});
