import { describe, expect, it } from 'vitest';
import { listProgressText } from './list-progress';

describe('how far a list has come', () => {
  it.each([
    ['nothing has come', 0, 0, null],
    ['only the length is known', 0, 6_055_418, null],
    ['a reply of known length', 1_932_097, 6_055_418, '1.9 of 6.1 MB received'],
    ['a reply sent in chunks, without its length', 1_932_097, 0, '1.9 MB received'],
    ['the whole reply', 6_055_418, 6_055_418, '6.1 of 6.1 MB received'],
    ['a reply longer than it said never reads as more than whole', 7_000_000, 6_055_418, '6.1 of 6.1 MB received'],
    ['a small list', 420_000, 900_000, '0.4 of 0.9 MB received'],
  ])('%s', (_name, received, total, want) => {
    expect(listProgressText({ Received: received, Total: total, Preparing: false, Rows: 0 })).toBe(want);
  });

  // A list the service was still making when it began to send it has no length anyone knew.
  it.each([
    ['its head came, nothing else yet', 0, 0, 'Being prepared'],
    ['part of it came', 3_204_551, 0, 'Being prepared — 3.2 MB received'],
    ['its length became known', 3_204_551, 6_400_000, '3.2 of 6.4 MB received'],
    // The host counts every byte once the last has come, so the length is known then.
    ['every byte has come', 6_400_000, 6_400_000, '6.4 of 6.4 MB received'],
  ])('being prepared: %s', (_name, received, total, want) => {
    expect(listProgressText({ Received: received, Total: total, Preparing: true, Rows: 0 })).toBe(want);
  });

  // Rows shown while the rest comes: how many have, beside the bytes.
  it.each([
    ['the first batch, length unknown', 61_000, 0, true, 400, '400 quotations so far — 0.1 MB received'],
    ['part-way, length known', 3_204_551, 6_400_000, false, 51_234, '51,234 quotations so far — 3.2 of 6.4 MB received'],
    ['one row', 160, 0, false, 1, '1 quotation so far — 0.0 MB received'],
  ])('rows as they come: %s', (_name, received, total, preparing, rows, want) => {
    expect(listProgressText({ Received: received, Total: total, Preparing: preparing, Rows: rows })).toBe(want);
  });
});
