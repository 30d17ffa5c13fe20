import { describe, expect, it } from 'vitest';
import { canonicalUnitOf, defaultCustomerCode, normalizeCurrencyCode } from './company-data';
import { describeUnsaved, isPageDirty, mustAsk } from './guard';
import { parseRecoverySnapshot, recoveryLabel } from './recovery';
import { expiryBannerText, expiryMinutesLeft, sessionVerdict } from './session';

describe('session status', () => {
  it.each([
    ['active', 'active'],
    ['expired', 'end'],
    ['revoked', 'end'],
    ['inactive', 'end'],
    ['invalid', 'end'],
    ['rate_limited', 'keep'],
    ['incompatible', 'keep'],
    ['server_error', 'keep'],
    ['unreachable', 'keep'],
    ['', 'keep'],
  ])('%s → %s', (state, verdict) => {
    expect(sessionVerdict(state)).toBe(verdict);
  });

  const checkedAt = Date.parse('2025-03-01T10:00:00Z');
  it.each<[string, boolean, string | null, number | null]>([
    ['nine minutes away', true, '2025-03-01T10:09:00Z', 9],
    ['thirty seconds away', true, '2025-03-01T10:00:30Z', 1],
    ['exactly ten minutes away', true, '2025-03-01T10:10:00Z', 10],
    ['just over ten minutes away', true, '2025-03-01T10:10:01Z', null],
    ['renewal not allowed', false, '2025-03-01T10:09:00Z', null],
    ['already past', true, '2025-03-01T09:59:00Z', null],
    ['not a time', true, 'soon', null],
    ['no expiry', true, null, null],
  ])('expiry banner when %s', (_n, canRenew, expiresAt, minutes) => {
    expect(expiryMinutesLeft(canRenew, expiresAt, checkedAt)).toBe(minutes);
  });

  it('words the banner', () => {
    expect(expiryBannerText(1)).toBe(
      'Your session ends in less than a minute. Stay signed in to keep working without signing in again.',
    );
    expect(expiryBannerText(9)).toMatch(/^Your session ends in about 9 minutes\. /);
  });
});

describe('unsaved-changes guard', () => {
  it.each<[string, Parameters<typeof isPageDirty>, boolean]>([
    ['a dirty editor', ['create', { create: true }, false], true],
    ['a clean editor', ['create', { create: false }, false], false],
    ['po by the guard flag', ['po', {}, true], true],
    ['po drafts ignore the guard flag', ['po-drafts', {}, true], false],
    ['a dirty company profile', ['admin-company', { 'admin-company': true }, false], true],
  ])('%s', (_n, args, dirty) => {
    expect(isPageDirty(...args)).toBe(dirty);
  });

  it.each<[string, Parameters<typeof mustAsk>, boolean]>([
    ['to another page while dirty', ['create', 'home', false, true], true],
    ['to the same page while dirty', ['create', 'create', false, true], false],
    ['with an action while dirty', ['create', 'create', true, true], true],
    ['anywhere while clean', ['create', 'home', true, false], false],
  ])('asks %s', (_n, args, ask) => {
    expect(mustAsk(...args)).toBe(ask);
  });

  it('describes what would be lost', () => {
    expect(describeUnsaved('create')).toBe('The quotation in the editor has unsaved changes. They will be lost.');
    expect(describeUnsaved('admin-company')).toBe('The company profile has unsaved changes. They will be lost.');
    expect(describeUnsaved('po')).toBe('The draft was saved earlier. Changes since then will be lost.');
    // An editor whose work was saved as a draft loses only what changed since.
    expect(describeUnsaved('create', true)).toBe('The draft was saved earlier. Changes since then will be lost.');
  });
});

describe('recovery snapshot', () => {
  const any = () => true;
  const draft = { items: [], details: {}, customerId: 2 };
  it.each<[string, string, boolean]>([
    ['a good snapshot', JSON.stringify({ version: 1, savedAt: '2025-03-01T03:07:00.000Z', draft }), true],
    ['version 2', JSON.stringify({ version: 2, savedAt: '2025-03-01T03:07:00Z', draft }), false],
    ['version "1"', JSON.stringify({ version: '1', savedAt: '2025-03-01T03:07:00Z', draft }), false],
    ['an empty savedAt', JSON.stringify({ version: 1, savedAt: ' ', draft }), false],
    ['a draft that is a list', JSON.stringify({ version: 1, savedAt: 'x', draft: [] }), false],
    ['no draft', JSON.stringify({ version: 1, savedAt: 'x' }), false],
    ['not JSON', '{version', false],
    ['nothing stored', '', false],
  ])('%s', (_n, text, ok) => {
    expect(parseRecoverySnapshot(text, any) !== null).toBe(ok);
  });

  it('leaves the draft check to the editor', () => {
    const text = JSON.stringify({ version: 1, savedAt: 'x', draft });
    expect(parseRecoverySnapshot(text, () => false)).toBeNull();
  });

  it.each([
    [new Date(2025, 2, 1, 0, 5).toISOString(), '12:05 AM'],
    [new Date(2025, 2, 1, 12, 0).toISOString(), '12:00 PM'],
    [new Date(2025, 2, 1, 15, 7).toISOString(), '3:07 PM'],
    [new Date(2025, 2, 1, 9, 30).toISOString(), '9:30 AM'],
    ['yesterday', 'earlier'],
  ])('labels %s as %s', (savedAt, label) => {
    expect(recoveryLabel(savedAt)).toBe(label);
  });
});

describe('company data', () => {
  it.each([
    [' usd ', 'USD'],
    ['', 'IDR'],
    [null, 'IDR'],
  ])('currency %j → %s', (code, out) => {
    expect(normalizeCurrencyCode(code)).toBe(out);
  });

  const units = [
    { value: 'pcs', label: 'Pieces' },
    { value: 'lot', label: 'Lot' },
  ];
  it.each<[string, typeof units | null, string, string]>([
    ['not loaded keeps the company unit', null, 'set', 'set'],
    ['a listed unit', units, 'lot', 'lot'],
    ['an unlisted unit takes the first', units, 'set', 'pcs'],
    ['no company unit takes the first', units, '', 'pcs'],
    ['no units at all', [], 'set', ''],
  ])('canonical unit: %s', (_n, list, code, out) => {
    expect(canonicalUnitOf(list, code)).toBe(out);
  });

  const clients = (...codes: number[]) => codes.map((value) => ({ value, label: `C${value}` }));
  it.each<[string, ReturnType<typeof clients>, number, number]>([
    ['keeps a listed choice', clients(1, 2, 5), 5, 5],
    ['falls back to client 2', clients(1, 2, 5), 9, 2],
    ['without client 2 takes the first', clients(4, 5), 9, 4],
    ['an empty list gives 0', [], 2, 0],
  ])('default customer %s', (_n, options, current, out) => {
    expect(defaultCustomerCode(options, current)).toBe(out);
  });
});
