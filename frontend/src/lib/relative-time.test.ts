import { describe, expect, it } from 'vitest';
import { relativeTime } from './relative-time';
import { useEveningClock } from '../testing/evening-clock';

describe('a save more than a month old', () => {
  useEveningClock();

  it.each([
    ['at 20:30 UTC is written as the company day after', '2026-11-01T20:30:00Z', '2 Nov 2026'],
    ['in the company daytime keeps its day', '2026-11-01T09:00:00Z', '1 Nov 2026'],
  ])('%s', (_name, savedAt, shown) => expect(relativeTime(savedAt)).toBe(shown));
});
