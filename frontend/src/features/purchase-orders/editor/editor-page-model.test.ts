import { describe, expect, it } from 'vitest';
import { saveErrorText, saveFallback, tooLargeToSave } from './editor-page-model';

describe('saveErrorText', () => {
  it.each<[unknown, string]>([
    ['request body is too large', tooLargeToSave],
    [{ code: 'payload_too_large' }, tooLargeToSave],
    [new Error('purchase order draft is invalid: a purchase order holds at most 500 lines'), tooLargeToSave],
    ['purchase order was saved since it was loaded', 'purchase order was saved since it was loaded'],
    ['  ', saveFallback],
  ])('%o', (failure, want) => {
    expect(saveErrorText(failure)).toBe(want);
  });
});
