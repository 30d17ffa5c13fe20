// The company settings' bookkeeping: section table, what counts as unsaved, the
// section-switch refusal, baselines after a save, and the logo checks.
import { LogoTypes, MaxLogoBytes } from '../../bindings/rules';
import { cardErrorText } from '../../lib/error-text';
import type { Unit } from './units';
import { sectionColours, type Colours, type LabelEntry } from './wording';

export type CompanySection = 'general' | 'units' | 'quotation' | 'portal';

export const companyTabs: readonly { id: CompanySection; label: string; save: string; busy: string }[] = [
  { id: 'general', label: 'General', save: 'Save company details', busy: 'Saving…' },
  { id: 'units', label: 'Units', save: 'Save units', busy: 'Saving…' },
  { id: 'quotation', label: 'Quotation', save: 'Save wording and colours', busy: 'Saving…' },
  { id: 'portal', label: 'Portal', save: 'Save colours', busy: 'Saving…' },
];

export const companyIdentityStaleMessage = "Saved, but this device's quotations may keep the old copy until you sign in again.";

export interface GeneralForm {
  legalName: string;
  address: string;
}

/** Profile fields without a field of their own in General; sent back as loaded. */
export interface ProfileExtras {
  phone: string;
  email: string;
  taxId: string;
  currency: string;
  canonical: string;
}

export function normalizeCurrencyCode(code: unknown): string {
  if (typeof code !== 'string') return 'IDR';
  const c = code.trim().toUpperCase();
  return c === '' ? 'IDR' : c;
}

// Signatures are exact comparisons of the listed values, so each is the JSON of a list.
export const generalSignature = (f: GeneralForm, x: ProfileExtras) =>
  JSON.stringify([f.legalName.trim(), f.address.trim(), x.phone, x.email, x.taxId, x.currency]);
export const unitsSignature = (units: readonly Unit[], canonical: string) =>
  JSON.stringify([units.map((u) => [u.value, u.label]), canonical.trim()]);
export const wordingSignature = (entries: readonly LabelEntry[]) => JSON.stringify(entries.map((e) => [e.Key, e.Value ?? '']));
export const quotationColoursSignature = (c: Colours) => JSON.stringify(sectionColours(c, 'Quotation'));
export const portalColoursSignature = (c: Colours) => JSON.stringify(sectionColours(c, 'Portal'));
export const previewSignature = (entries: readonly LabelEntry[], c: Colours) =>
  JSON.stringify([wordingSignature(entries), quotationColoursSignature(c)]);

export interface Baselines {
  general: string | null;
  units: string | null;
  wording: string | null;
  quotationColours: string | null;
  portalColours: string | null;
}

export interface DirtyInput {
  baselines: Baselines;
  general: GeneralForm;
  extras: ProfileExtras;
  units: readonly Unit[] | null;
  wording: readonly LabelEntry[] | null;
  colours: Colours;
}

const differs = (baseline: string | null, current: string) => baseline !== null && baseline !== current;

export function dirtySections(s: DirtyInput): Record<CompanySection, boolean> {
  const b = s.baselines;
  return {
    general: differs(b.general, generalSignature(s.general, s.extras)),
    units: s.units !== null && differs(b.units, unitsSignature(s.units, s.extras.canonical)),
    quotation:
      (s.wording !== null && differs(b.wording, wordingSignature(s.wording))) ||
      differs(b.quotationColours, quotationColoursSignature(s.colours)),
    portal: differs(b.portalColours, portalColoursSignature(s.colours)),
  };
}

export function switchRefusal(section: CompanySection): string {
  const tab = companyTabs.find((t) => t.id === section)!;
  return `The ${tab.label} tab has unsaved changes. Save them with “${tab.save}” before switching tabs.`;
}

/** After a save the baseline moves only if nothing was typed meanwhile; later edits stay unsaved. */
export function advanceBaseline(baseline: string | null, saved: string, current: string): string | null {
  return current === saved ? saved : baseline;
}

export interface SaveOutcome {
  error: string | null;
  saved: boolean;
  refreshFailed: boolean;
}

export async function saveAndRefresh(save: () => Promise<unknown>, fallback: string, refresh: () => Promise<unknown>): Promise<SaveOutcome> {
  try {
    await save();
  } catch (failure) {
    return { error: cardErrorText(failure, fallback), saved: false, refreshFailed: false };
  }
  try {
    await refresh();
    return { error: null, saved: true, refreshFailed: false };
  } catch {
    return { error: null, saved: true, refreshFailed: true };
  }
}

/** The success toast, or it with the stale-identity sentence when the refresh failed. */
export const savedToast = (text: string, refreshFailed: boolean) => (refreshFailed ? `${text} ${companyIdentityStaleMessage}` : text);

// ---------- logo ----------

export const logoMaxBytes = MaxLogoBytes;
/** The logo's limits as the settings state them. */
export const logoLimitsText = `PNG or JPEG under ${logoMaxBytes / 1024}KB.`;
// The quotation engine draws only PNG and JPEG, and the store refuses anything else.
export const logoAccept = LogoTypes.join(',');

/** Why a chosen file cannot be the logo, judged before anything is read. */
export function logoFileProblem(file: { size: number; type: string }): string | null {
  if (file.size > logoMaxBytes) return `That logo is over ${logoMaxBytes / 1024}KB. Choose a smaller file.`;
  if (!LogoTypes.includes(file.type)) return 'Logo must be PNG or JPEG.';
  return null;
}

/** Splits a data address into its MIME type and Base64 part, or null when it is not an image in Base64. */
export function parseImageDataUrl(url: unknown): { mime: string; base64: string } | null {
  if (typeof url !== 'string') return null;
  const m = /^data:(image\/[a-z+]+);base64,(.+)$/s.exec(url);
  return m ? { mime: m[1], base64: m[2] } : null;
}

function byteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const kb = bytes / 1024;
  return bytes >= 102_400 ? `${Math.round(kb)} KB` : `${kb.toFixed(1)} KB`;
}

export function logoDescription(mime: string, base64Length: number, builtIn: boolean, pixels: { width: number; height: number } | null): string {
  const slash = mime.indexOf('/');
  const kind = slash >= 0 && slash < mime.length - 1 ? mime.slice(slash + 1).toUpperCase() : 'Image';
  if (builtIn) return `${kind} · built in`;
  const size = byteSize(Math.floor((base64Length * 3) / 4));
  return `${kind} · ${size}${pixels ? ` · ${pixels.width} × ${pixels.height} px` : ''}`;
}
