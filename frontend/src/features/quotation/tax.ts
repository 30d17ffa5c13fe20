// The tax basis of a quotation (zone, type, service category) as the page names it,
// reads it from pasted text, and rates it for the live totals.
import type { Option } from './editor-model';

export const taxZoneOptions: readonly Option<string>[] = [
  { value: 'FTZ', label: 'FTZ' },
  { value: 'NonFTZ', label: 'Non-FTZ' },
];

export const taxTypeOptions: readonly Option<string>[] = [
  { value: 'Goods', label: 'Goods' },
  { value: 'Services', label: 'Services' },
];

export interface ServiceCategoryOption extends Option<string> {
  bps: number;
}

export const serviceCategoryOptions: readonly ServiceCategoryOption[] = [
  { value: 'NonConstruction', label: 'Non-construction', bps: 200 },
  { value: 'Construction', label: 'Construction', bps: 175 },
];

const letters = (text: string) => text.toLowerCase().replace(/[^a-z]/g, '');

export function taxZoneFromText(text: string): string {
  return letters(text).includes('non') ? 'NonFTZ' : 'FTZ';
}

export function taxTypeFromText(text: string): string {
  const t = letters(text);
  if (t === '') return '';
  if (t.includes('service') || t.includes('jasa')) return 'Services';
  if (t.includes('good') || t.includes('barang') || t.includes('supply')) return 'Goods';
  return '';
}

export function serviceCategoryFromText(text: string): string {
  const t = text.toLowerCase().replace(/[^a-z0-9.]/g, '');
  if (t === '') return '';
  if (t.includes('non') && t.includes('constr')) return 'NonConstruction';
  if (t.includes('constr') || t.includes('1.75') || t.includes('175')) return 'Construction';
  if (t.includes('service')) return 'NonConstruction';
  return '';
}

export function ppnRateBps(zone: string, type: string): number {
  return zone === 'NonFTZ' && type === 'Goods' ? 1100 : 0;
}

export function pph22RateBps(type: string, category: string): number {
  if (type !== 'Services') return 0;
  return serviceCategoryOptions.find((o) => o.value === category)?.bps ?? 0;
}

export function taxTypeFromLegacyCategory(category: string): string {
  return category === 'SupplyInstall' || category === 'SupplyInstallConstruction' ? 'Services' : 'Goods';
}

export function serviceCategoryFromLegacyCategory(category: string): string {
  if (category === 'SupplyInstall') return 'NonConstruction';
  if (category === 'SupplyInstallConstruction') return 'Construction';
  return '';
}

const percentFormat = new Intl.NumberFormat('id-ID', { maximumFractionDigits: 2 });

export function percentLabel(bps: number): string {
  if (bps === 0) return '0%';
  return percentFormat.format(bps / 100) + '%';
}

export function taxRateLabel(zone: string, type: string, category: string): string {
  const ppn = ppnRateBps(zone, type);
  if (ppn > 0) return 'PPN ' + percentLabel(ppn);
  const pph = pph22RateBps(type, category);
  if (pph > 0) return percentLabel(pph) + ' PPh22';
  return '0%';
}
