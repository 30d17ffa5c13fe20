import { describe, expect, it } from 'vitest';
import { backend } from '../../bindings/models';
import { nextRevisionNumber, revisionToEditorState } from './revision';

describe('revision to editor state', () => {
  const rev = new backend.ArchivedQuotation({
    Subject: 'Panel',
    CustomerCode: 7,
    ValidityDays: 14,
    TaxZone: 'NonFTZ',
    TaxType: '',
    ServiceCategory: '',
    TaxCategory: 'SupplyInstallConstruction',
    Items: [
      { Description: 'Pump\n- 220 V', Qty: 2, UoM: 'Pc', UnitPrice: 1500, MarginEnabled: true, MarginPercent: 10 },
      {
        Description: 'Works',
        Qty: 1,
        UoM: 'Lot',
        UnitPrice: 0,
        ShowSubPrices: true,
        Subs: [
          { Description: 'Frame', Qty: 3, UoM: 'set', OriginalUnitPrice: 700, Details: ['bolts'] },
          { Description: 'Paint', Qty: 1, UoM: 'Lot', OriginalUnitPrice: 50, DiscountEnabled: true, DiscountPercent: 5 },
        ],
      },
    ],
  });
  const state = revisionToEditorState(rev);

  it('splits descriptions and numbers lines and parts', () => {
    expect(state.items.map((i) => [i.key, i.description, i.bullets])).toEqual([[0, 'Pump', ['220 V']], [1, 'Works', []]]);
    expect(state.items[0]).toMatchObject({ qty: '2', unitPrice: '1500', marginPercent: '10', discountEnabled: false, discountPercent: '0', showSubPrices: false });
    expect(state.items[1].subItems.map((s) => [s.id, s.unitCost, s.bullets])).toEqual([[1, '700', ['bolts']], [2, '50', []]]);
    expect(state.items[1].subItems[1]).toMatchObject({ discountEnabled: true, discountPercent: '5' });
  });

  it('reads a legacy tax category when the type and category are empty', () => {
    expect(state.details).toMatchObject({ subject: 'Panel', validity: 14, taxType: 'Services', serviceCategory: 'Construction' });
    expect(state.customerCode).toBe(7);
  });
});

describe('next revision number', () => {
  it.each([
    // [case, shown revision, revisions on record, the service's next, want]
    ['newest, numbers in step', 2, [2, 1, 0], 3, 3],
    ['newest after a restore rolled revisions 3 and 4 back', 2, [2, 1, 0], 5, 5],
    ['an older revision goes on as the quotation\'s next', 1, [2, 1, 0], 3, 3],
    ['an older revision after a restore rolled revisions 3 and 4 back', 0, [2, 1, 0], 5, 5],
    ['a service that does not say', 2, [2, 1, 0], 0, 3],
    ['an older revision from a service that does not say', 1, [2, 1, 0], 0, 3],
    ['no revision list', 0, null, 4, 4],
  ])('%s', (_name, shown, available, told, want) => {
    const rev = new backend.ArchivedQuotation({ RevisionNumber: shown, AvailableRevisions: available, NextRevision: told });
    expect(nextRevisionNumber(rev)).toBe(want);
  });
});
