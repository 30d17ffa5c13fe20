import { describe, expect, it } from 'vitest';
import { companyDate } from './company-date';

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
