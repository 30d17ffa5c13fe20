import { describe, expect, it } from 'vitest';
import { backend, quotation, store } from './models';

const input = {
  Subject: 'Pump overhaul',
  CustomerID: 3,
  Items: [
    {
      Description: 'Pump',
      Qty: 2,
      SubItems: [{ Description: 'Seal kit', UnitCost: 1500, SubSubItems: [{ Description: 'O-ring', Colour: 'black' }] }],
    },
    { Description: 'Freight', Qty: 1 },
  ],
  Unknown: 'dropped',
};

describe('model classes', () => {
  it('build the same instance from a JSON text as from the parsed object', () => {
    const cases: [string, (source: any) => object, unknown][] = [
      ['QuotationInput', (s) => new backend.QuotationInput(s), input],
      ['SessionStatus', (s) => backend.SessionStatus.createFrom(s), { State: 'active', User: { Email: 'a@b.co' }, CanRenew: true }],
      ['RevisionDraft', (s) => store.RevisionDraft.createFrom(s), { Items: [{ SubItems: [{ SubSubItems: [{}] }] }], Totals: { Grand: 9 } }],
      ['CustomerPreview', (s) => new backend.CustomerPreview(s), { Items: [{ DescriptionLines: [{ No: '1.1', Text: 'Scope' }] }] }],
    ];
    for (const [name, build, source] of cases) {
      const fromText = build(JSON.stringify(source));
      const fromObject = build(source);
      expect(fromText, name).toEqual(fromObject);
      expect(Object.getPrototypeOf(fromText), name).toBe(Object.getPrototypeOf(fromObject));
    }
  });

  it('turn plain items, sub-items and sub-sub-items into instances and drop undeclared members', () => {
    const built = new backend.QuotationInput(input);
    expect(built).not.toHaveProperty('Unknown');
    expect(built.Subject).toBe('Pump overhaul');
    expect(built.Items).toHaveLength(2);
    for (const item of built.Items) expect(item).toBeInstanceOf(backend.QuotationItemInput);
    const sub = built.Items[0].SubItems[0];
    expect(sub).toBeInstanceOf(backend.QuotationSubItemInput);
    expect(sub.UnitCost).toBe(1500);
    expect(sub.SubSubItems[0]).toBeInstanceOf(backend.QuotationSubSubItemInput);
    expect(sub.SubSubItems[0]).toEqual(new backend.QuotationSubSubItemInput({ Description: 'O-ring' }));
    expect(sub.SubSubItems[0]).not.toHaveProperty('Colour');
    // The source is copied, not adopted.
    expect(built.Items[0]).not.toBe(input.Items[0]);
  });

  it('keep a missing member undefined, an empty or null list as it is, and other values unchanged', () => {
    const missing = new backend.QuotationItemInput({ Description: 'Freight' });
    expect(missing.SubItems).toBeUndefined();
    expect(missing.Qty).toBeUndefined();
    expect(Object.keys(missing)).toContain('SubItems'); // declared, only empty

    expect(new backend.QuotationItemInput({ SubItems: [] }).SubItems).toEqual([]);
    expect(new backend.QuotationItemInput({ SubItems: null }).SubItems).toBeNull();
    // Field types are not enforced: a value that is neither list nor object passes through.
    expect(new backend.QuotationItemInput({ SubItems: 'none' }).SubItems).toBe('none');
    expect(new backend.SessionStatus({ User: null }).User).toBeNull();
    expect(new backend.SessionStatus({ User: { Email: 'a@b.co', Extra: 1 } }).User).toEqual(
      new backend.AuthUserDTO({ Email: 'a@b.co' }),
    );
  });

  it('take a nested record from another namespace into its own class', () => {
    const item = backend.CustomerPreviewItem.createFrom({ DescriptionLines: [{ No: '2.1', Text: 'Install' }] });
    expect(item.DescriptionLines[0]).toBeInstanceOf(quotation.DescriptionLine);
    expect(item.DescriptionLines[0].Text).toBe('Install');
  });

  it('declare the host fields in the host order, embedded records in their place', () => {
    const keys = Object.keys(new backend.ArchivedQuotation());
    expect(keys.slice(0, 3)).toEqual(['QuoteNumber', 'CustomerName', 'Subject']);
    for (const key of Object.keys(new backend.ArchivedQuotationSummary())) expect(keys).toContain(key);
    expect(keys).toContain('Items');
  });
});
