import { describe, expect, it } from 'vitest';
import { blankItem, defaultDetails, newSubItem } from './editor-model';
import { buildQuotationInput } from './quotation-input';

describe('quotation input', () => {
  const plain = {
    ...blankItem(0, 'Pc'),
    description: 'Pump',
    bullets: ['220 V', ''],
    qty: '3',
    unitPrice: '1500',
    marginEnabled: true,
    marginPercent: '10',
  };
  const split = {
    ...blankItem(1, 'm'),
    description: 'Panel',
    bullets: ['ignored'],
    showSubPrices: true,
    subItems: [{ ...newSubItem(4, 'Frame', 'set'), qty: '2', unitCost: '700', bullets: ['bolts', ' ', ' nuts'] }, newSubItem(5)],
  };
  const priceOnly = { ...blankItem(2, 'Pc'), unitPrice: '99' };
  const details = { ...defaultDetails, subject: ' Sub ', taxType: 'Goods', serviceCategory: 'Construction', leadTimeWeeks: 2 };
  const input = buildQuotationInput([plain, priceOnly, split], details, 7, 'Lot');

  it('sends only filled lines, a plain line with its description lines joined', () => {
    expect(input.Items).toHaveLength(2);
    expect(input.Items[0]).toMatchObject({
      Description: 'Pump\n- 220 V\n- ',
      Qty: 3,
      UoM: 'Pc',
      UnitPrice: 1500,
      MarginEnabled: true,
      MarginPercent: 10,
      SubItems: [],
      ShowSubPrices: false,
    });
  });

  it('sends a split line as its parts at quantity 1 in the default unit', () => {
    expect(input.Items[1]).toMatchObject({ Description: 'Panel', Qty: 1, UoM: 'Lot', UnitPrice: 0, MarginEnabled: false, ShowSubPrices: true });
    expect(input.Items[1].SubItems).toHaveLength(2);
    expect(input.Items[1].SubItems[0]).toMatchObject({ Description: 'Frame', Qty: 2, UoM: 'set', UnitCost: 700 });
    expect(input.Items[1].SubItems[0].SubSubItems).toEqual([{ Description: 'bolts' }, { Description: ' nuts' }]);
  });

  it('keeps texts as typed and sends a service category only for services', () => {
    expect(input).toMatchObject({ Subject: ' Sub ', ServiceCategory: '', TaxCategory: '', CustomerID: 7, LeadTimeWeeks: 2, Validity: 30 });
    const services = buildQuotationInput([plain], { ...details, taxType: 'Services' }, 2, 'Lot');
    expect(services.ServiceCategory).toBe('Construction');
  });
});
