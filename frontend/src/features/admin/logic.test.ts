import { describe, expect, it } from 'vitest';
import { filterClients, initialFormCode, nextClientCode, parseCodeInput, twoDigitCode, undeletableText } from './clients';
import {
  advanceBaseline,
  dirtySections,
  logoDescription,
  logoFileProblem,
  parseImageDataUrl,
  saveAndRefresh,
  switchRefusal,
  type DirtyInput,
} from './company';
import { typedMatches } from './typed-confirmation';
import { filterUsers, lastLoginText } from './team';
import { eveningCompanyDay, eveningUTC, useEveningClock } from '../../testing/evening-clock';
import { canonicalOptions, moveUnit, validateUnits, type Unit } from './units';
import {
  allowedPlaceholders,
  colourPreviewProblem,
  colourSaveProblem,
  emptyColours,
  groupWording,
  labelErrorSummary,
  validateLabelValue,
  type LabelEntry,
} from './wording';

const client = (Code: number, Name = `Client ${Code}`) => ({ ID: Code, Code, Name, PrimaryAddress: '', QuotationCount: 0 });

describe('client directory', () => {
  it.each([
    [[1, 2, 7], 8, 8],
    [[], 1, 1],
    [[99], 100, 0],
  ])('codes %j offer %d and start the form at %d', (codes, next, start) => {
    expect(nextClientCode(codes.map((c) => client(c)))).toBe(next);
    expect(initialFormCode(next)).toBe(start);
  });

  it.each([
    ['1a2', 12],
    ['150', 99],
    ['', 0],
    ['abc', 0],
    ['07', 7],
  ])('code field %j reads as %d', (text, code) => expect(parseCodeInput(text)).toBe(code));

  it('searches names and the plain decimal code', () => {
    const list = [client(5), client(15), client(25), client(3, 'Site 5 works'), client(40, 'PT Maju')];
    expect(filterClients(list, ' 5 ').map((c) => c.Code)).toEqual([5, 15, 25, 3]);
    expect(filterClients(list, '05')).toEqual([]);
    expect(filterClients(list, 'MAJU').map((c) => c.Code)).toEqual([40]);
    expect(filterClients(list, '  ')).toHaveLength(5);
  });

  it('formats codes and the undeletable sentence', () => {
    expect(twoDigitCode(5)).toBe('05');
    expect(twoDigitCode(42)).toBe('42');
    expect(undeletableText('PT Maju', 1)).toBe('PT Maju has 1 quotation and cannot be deleted — archive history must keep pointing at it.');
    expect(undeletableText('PT Maju', 3)).toContain('has 3 quotations and');
  });

  it.each([
    [' pt maju ', 'PT Maju', true],
    ['PT Maj', 'PT Maju', false],
    [' RESTORE@X.COM', 'restore@x.com', true],
  ])('typed %j arms deletion of %j: %s', (typed, name, armed) => expect(typedMatches(typed, name)).toBe(armed));
});

describe('team table', () => {
  useEveningClock();

  it('searches e-mail and display name without regard to case', () => {
    const users = [
      { Email: 'ana@x.co', DisplayName: 'Someone' },
      { Email: 'b@x.co', DisplayName: 'Diana Putri' },
      { Email: 'c@x.co', DisplayName: 'Budi' },
    ];
    expect(filterUsers(users, 'ANA').map((u) => u.Email)).toEqual(['ana@x.co', 'b@x.co']);
  });

  it.each([
    ['', '—'],
    [undefined, '—'],
    ['2025-03-14T08:00:00Z', '2025-03-14'],
    [eveningUTC, eveningCompanyDay],
  ])('last login %j shows %j', (at, shown) => expect(lastLoginText(at)).toBe(shown));
});

describe('units of measure', () => {
  const u = (value: string, label = value): Unit => ({ value, label });

  it.each<[string, Unit[], string, string | null]>([
    ['an empty list', [], '', 'At least one unit of measure is required.'],
    ['a padded value', [u('Pcs '), u('m2'), u('kg/m'), u('1.5L')], '', null],
    ['a blank value', [u('Pcs'), u('  ', 'x')], '', 'Unit 2: value is required.'],
    ['a long value', [u('abcdefghijklm')], '', 'Unit 1: value "abcdefghijklm" is too long (max 12 characters).'],
    ['a spaced value', [u('sq m')], '', 'Unit 1: value "sq m" is not shaped like a unit label — use letters, digits, and - / . only.'],
    ['a blank label', [u('m2', ' ')], '', 'Unit 1: label is required.'],
    ['a long label', [u('m2', 'square meters printed')], '', 'Unit 1: label "square meters printed" is too long (max 20 characters).'],
    ['a duplicate', [u('EA'), u('kg'), u('ea')], '', 'Unit 3: value "ea" duplicates an earlier unit (case-insensitively).'],
    ['a padded canonical value', [u('Lot ')], 'Lot', 'The canonical unit "Lot" must stay on the list.'],
    ['a missing canonical', [u('Pcs')], ' Set ', 'The canonical unit "Set" must stay on the list.'],
    ['a present canonical', [u('Pcs'), u('Set')], ' Set ', null],
  ])('%s', (_name, units, canonical, message) => expect(validateUnits(units, canonical)).toBe(message));

  it('moves within the list and not past its ends', () => {
    const list = [u('a'), u('b'), u('c')];
    expect(moveUnit(list, 0, -1)).toEqual(list);
    expect(moveUnit(list, 2, 1)).toEqual(list);
    expect(moveUnit(list, 1, -1).map((x) => x.value)).toEqual(['b', 'a', 'c']);
    expect(moveUnit(list, 1, 1).map((x) => x.value)).toEqual(['a', 'c', 'b']);
  });

  it('keeps a canonical unit that is off the list visible as the first option', () => {
    expect(canonicalOptions([u('m2', 'm²'), u('Pcs')], ' Lot ')).toEqual([
      { value: 'Lot', label: 'Lot' },
      { value: 'm2', label: 'm2 — m²' },
      { value: 'Pcs', label: 'Pcs' },
    ]);
    expect(canonicalOptions([u('Pcs', '')], 'Pcs')).toEqual([{ value: 'Pcs', label: 'Pcs' }]);
  });
});

describe('document wording', () => {
  const terms = (Key: string, Default: string): LabelEntry => ({ Key, Default, Value: '', MaxLength: 200, Terms: true });
  const wording: LabelEntry[] = [
    terms('termsPayment', 'Payment {payment} after invoice.'),
    terms('termsValidity', 'Valid for {validity}.'),
    terms('termsLeadTime', 'Delivery in {leadtime}, {leadtime} at most.'),
    terms('termsIncoterm', 'Delivered {incoterm}.'),
    { Key: 'docTitle', Default: 'QUOTATION', Value: '', MaxLength: 40, Terms: false },
  ];
  const allowed = allowedPlaceholders(wording);
  const check = (key: string, value: string) => validateLabelValue(wording.find((e) => e.Key === key)!, value, allowed);
  const list = '{payment}, {validity}, {leadtime}, {incoterm}';

  it('merges the terms placeholders in order of first appearance', () => {
    expect(list).toBe(allowed.join(', '));
  });

  it.each([
    ['termsPayment', 'Pay {validity} and {incoterm}', null],
    ['termsPayment', '', null],
    ['termsPayment', 'Pay within {payment', `label "termsPayment" has an unclosed placeholder: use one of ${list}`],
    ['termsPayment', 'Pay {payment}} days', `label "termsPayment" has a stray "{" or "}": use one of ${list}`],
    ['termsPayment', 'Pay {Payment}', `label "termsPayment" uses the unknown placeholder {Payment}: use one of ${list}`],
    ['termsPayment', 'Pay } {Payment}', `label "termsPayment" uses the unknown placeholder {Payment}: use one of ${list}`],
    ['docTitle', 'Offer {x} {{', 'label "docTitle" may not contain "{{": it is printed as plain text'],
    ['docTitle', 'Offer {x}', null],
    ['docTitle', 'A<b>', 'label "docTitle" may not contain "<" or ">": it is printed as plain text'],
    ['docTitle', 'Tab\there', 'label "docTitle" may not contain control characters: it prints on one line'],
    ['docTitle', 'Del\u007f', 'label "docTitle" may not contain control characters: it prints on one line'],
    ['docTitle', 'é'.repeat(20), null],
    ['docTitle', 'é'.repeat(21), 'label "docTitle" is over 40 characters'],
  ])('%s = %j', (key, value, message) => expect(check(key, value)).toBe(message));

  it('summarises the number of problems', () => {
    expect(labelErrorSummary(wording)).toBeNull();
    const bad = wording.map((e) => ({ ...e, Value: e.Key === 'docTitle' ? '<' : e.Value }));
    expect(labelErrorSummary(bad)).toBe('One field is highlighted below and must be fixed before anything saves.');
    const worse = bad.map((e) => ({ ...e, Value: e.Terms ? '{' : e.Value }));
    expect(labelErrorSummary(worse)).toBe('5 fields are highlighted below and must be fixed before anything saves.');
  });

  it('groups by the fixed table, keeping the service order and putting unknown keys last', () => {
    const entries = [
      { Key: 'mystery' },
      { Key: 'totalPpn' },
      { Key: 'columnQty' },
      { Key: 'totalSubTotal' },
      { Key: 'docTitle' },
    ] as LabelEntry[];
    expect(groupWording(entries).map(({ group, entries }) => [group.title, entries.map((e) => e.Key)])).toEqual([
      ['Document', ['docTitle']],
      ['Table columns', ['columnQty']],
      ['Totals', ['totalPpn', 'totalSubTotal']],
      ['Other', ['mystery']],
    ]);
  });

  it('names the first incomplete quotation colour and lets empty and portal colours pass', () => {
    expect(colourSaveProblem({ ...emptyColours, pDeep: 'nonsense' })).toBeNull();
    const typed = { ...emptyColours, qDeep: '#12345', qSoft: 'x', qInk: ' #aBcDeF ' };
    expect(colourSaveProblem(typed)).toBe('The Quotation Deep colour is not a complete hex — fix it before saving.');
    expect(colourPreviewProblem({ ...typed, qDeep: '' })).toBe(
      'The Quotation Soft colour is not a complete hex — fix it to refresh the preview.',
    );
  });
});

describe('company settings bookkeeping', () => {
  const base: DirtyInput = {
    baselines: { general: null, units: null, wording: null, quotationColours: null, portalColours: null },
    general: { legalName: 'PT A', address: 'Jl. B' },
    extras: { phone: '', email: '', taxId: '', currency: 'IDR', canonical: 'Pcs' },
    units: [{ value: 'Pcs', label: 'pcs' }],
    wording: [],
    colours: emptyColours,
  };
  const loaded: DirtyInput = {
    ...base,
    baselines: {
      general: JSON.stringify(['PT A', 'Jl. B', '', '', '', 'IDR']),
      units: JSON.stringify([[['Pcs', 'pcs']], 'Pcs']),
      wording: JSON.stringify([]),
      quotationColours: JSON.stringify(['', '', '', '']),
      portalColours: JSON.stringify(['', '', '', '']),
    },
  };

  it.each<[string, DirtyInput, string[]]>([
    ['nothing changed', loaded, []],
    ['a trailing space on the legal name', { ...loaded, general: { ...loaded.general, legalName: 'PT A ' } }, []],
    ['a new legal name', { ...loaded, general: { ...loaded.general, legalName: 'PT C' } }, ['general']],
    ['edits before the profile loaded', { ...base, general: { legalName: 'X', address: '' }, colours: { ...emptyColours, qInk: '#000000', pInk: 'x' } }, []],
    ['a renamed unit label', { ...loaded, units: [{ value: 'Pcs', label: 'pieces' }] }, ['units']],
    ['units not loaded', { ...loaded, units: null }, []],
    ['a quotation colour', { ...loaded, colours: { ...emptyColours, qDeep: '#000000' } }, ['quotation']],
    ['a padded portal colour', { ...loaded, colours: { ...emptyColours, pSoft: '  ' } }, []],
    ['a portal colour', { ...loaded, colours: { ...emptyColours, pSoft: '#ffffff' } }, ['portal']],
  ])('%s', (_name, input, dirty) => {
    const sections = dirtySections(input);
    expect(Object.keys(sections).filter((k) => sections[k as keyof typeof sections])).toEqual(dirty);
  });

  it('refuses a switch naming the section and its save button', () => {
    expect(switchRefusal('units')).toBe('The Units tab has unsaved changes. Save them with “Save units” before switching tabs.');
  });

  it('advances a baseline only when nothing was typed during the save', () => {
    expect(advanceBaseline('old', 'saved', 'saved')).toBe('saved');
    expect(advanceBaseline('old', 'saved', 'typed later')).toBe('old');
  });

  it('reports a save failure, and a failed refresh apart from it', async () => {
    const ok = () => Promise.resolve();
    const fail = (e: unknown) => () => Promise.reject(e);
    expect(await saveAndRefresh(fail('legal name is too long'), 'fallback', ok)).toEqual({ error: 'Legal name is too long', saved: false, refreshFailed: false });
    expect(await saveAndRefresh(fail(''), 'fallback', ok)).toEqual({ error: 'fallback', saved: false, refreshFailed: false });
    expect(await saveAndRefresh(ok, 'fallback', fail('offline'))).toEqual({ error: null, saved: true, refreshFailed: true });
    expect(await saveAndRefresh(ok, 'fallback', ok)).toEqual({ error: null, saved: true, refreshFailed: false });
  });

  it.each([
    [{ size: 524_288, type: 'image/png' }, null],
    [{ size: 524_289, type: 'image/png' }, 'That logo is over 512KB. Choose a smaller file.'],
    [{ size: 524_288, type: 'image/jpeg' }, null],
    [{ size: 10, type: 'image/gif' }, 'Logo must be PNG or JPEG.'],
    [{ size: 10, type: 'image/webp' }, 'Logo must be PNG or JPEG.'],
    [{ size: 10, type: 'image/svg+xml' }, 'Logo must be PNG or JPEG.'],
  ])('logo file %j', (file, problem) => expect(logoFileProblem(file)).toBe(problem));

  it.each([
    ['data:image/png;base64,AAAA', { mime: 'image/png', base64: 'AAAA' }],
    ['data:image/svg+xml;base64,PHN2Zz4=', { mime: 'image/svg+xml', base64: 'PHN2Zz4=' }],
    ['data:image/PNG;base64,AAAA', null],
    ['data:image/png;base64,', null],
    ['data:text/plain;base64,AAAA', null],
  ])('data address %s', (url, parsed) => expect(parseImageDataUrl(url)).toEqual(parsed));

  it.each([
    ['image/png', 1000, true, null, 'PNG · built in'],
    ['image/png', 1000, false, { width: 120, height: 40 }, 'PNG · 750 B · 120 × 40 px'],
    ['image/jpeg', 2000, false, null, 'JPEG · 1.5 KB'],
    ['image/webp', 140_000, false, null, 'WEBP · 103 KB'],
    ['', 8, false, null, 'Image · 6 B'],
  ])('logo %s of %d Base64 characters', (mime, length, builtIn, pixels, text) =>
    expect(logoDescription(mime, length, builtIn, pixels)).toBe(text),
  );
});
