import { describe, expect, it } from 'vitest';
import { percentLabel, serviceCategoryFromText, taxRateLabel, taxTypeFromText, taxZoneFromText } from './tax';

describe('tax basis from text', () => {
  it.each([
    [taxZoneFromText, 'Non FTZ', 'NonFTZ'],
    [taxZoneFromText, 'FTZ', 'FTZ'],
    [taxZoneFromText, '', 'FTZ'],
    [taxTypeFromText, 'Jasa', 'Services'],
    [taxTypeFromText, 'Supply only', 'Goods'],
    [taxTypeFromText, '123', ''],
    [serviceCategoryFromText, '1.75%', 'Construction'],
    [serviceCategoryFromText, 'Non-construction', 'NonConstruction'],
    [serviceCategoryFromText, 'services', 'NonConstruction'],
    [serviceCategoryFromText, 'other', ''],
  ])('%o of %s', (fn, text, want) => {
    expect(fn(text)).toBe(want);
  });

  it.each([
    [0, '0%'],
    [1100, '11%'],
    [200, '2%'],
    [175, '1,75%'],
  ])('percent label of %d bps', (bps, want) => {
    expect(percentLabel(bps)).toBe(want);
  });

  it.each([
    ['NonFTZ', 'Goods', '', 'PPN 11%'],
    ['FTZ', 'Services', 'Construction', '1,75% PPh22'],
    ['FTZ', 'Services', '', '0%'],
    ['FTZ', 'Goods', '', '0%'],
  ])('rate label of %s %s %s', (zone, type, category, want) => {
    expect(taxRateLabel(zone, type, category)).toBe(want);
  });
});
