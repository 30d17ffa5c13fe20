// 20:30 UTC on the 16th is already 03:30 on the 17th in the company's zone: the hours in which a
// UTC date and the company's disagree. Tests of anything that shows a date run there.
import { afterEach, beforeEach, vi } from 'vitest';

export const eveningUTC = '2026-12-16T20:30:00Z';
export const eveningUTCDay = '2026-12-16';
export const eveningCompanyDay = '2026-12-17';

/** Fixes the page's clock at eveningUTC for each test of the calling suite. */
export function useEveningClock(): void {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(eveningUTC));
  });
  afterEach(() => {
    vi.useRealTimers();
  });
}
