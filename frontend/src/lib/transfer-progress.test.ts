import { describe, expect, it } from 'vitest';
import { transferProgressText } from './transfer-progress';

describe('transferProgressText', () => {
  it.each([
    { moved: 0, total: 0, direction: 'received', text: null },
    { moved: 0, total: 6_055_418, direction: 'received', text: null },
    { moved: undefined as unknown as number, total: 6_055_418, direction: 'sent', text: null },
    { moved: 1_932_097, total: 6_055_418, direction: 'received', text: '1.9 of 6.1 MB received' },
    { moved: 1_932_097, total: 10_400_000, direction: 'sent', text: '1.9 of 10.4 MB sent' },
    { moved: 1_932_097, total: 0, direction: 'sent', text: '1.9 MB sent' },
    // A count that ran past the announced length never says more than the whole.
    { moved: 7_000_000, total: 6_055_418, direction: 'received', text: '6.1 of 6.1 MB received' },
  ] as const)('$moved of $total $direction: $text', ({ moved, total, direction, text }) => {
    expect(transferProgressText(moved, total, direction)).toBe(text);
  });
});
