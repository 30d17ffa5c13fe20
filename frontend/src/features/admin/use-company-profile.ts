// The Company tab's profile: read once when the tab opens, then held as the edits on screen and the
// baselines each section's dirty state is measured against.
import { useEffect, useRef, useState } from 'react';
import { GetCompanyLabels, GetCompanyProfile, GetCompanyUnits, GetCurrencyCatalogue } from '../../bindings/admin-api';
import type { currency } from '../../bindings/models';
import { errorText } from '../../lib/error-text';
import {
  generalSignature,
  portalColoursSignature,
  quotationColoursSignature,
  unitsSignature,
  wordingSignature,
  type Baselines,
  type GeneralForm,
  type ProfileExtras,
} from './company';
import type { Unit } from './units';
import { emptyColours, type Colours, type LabelEntry } from './wording';

const noBaselines: Baselines = { general: null, units: null, wording: null, quotationColours: null, portalColours: null };
const noExtras: ProfileExtras = { phone: '', email: '', taxId: '', currency: '', canonical: '' };

export function useCompanyProfile(setTopError: (text: string) => void) {
  const [general, setGeneral] = useState<GeneralForm>({ legalName: '', address: '' });
  const [extras, setExtras] = useState<ProfileExtras>(noExtras);
  const [catalogue, setCatalogue] = useState<currency.CurrencyInfo[] | null>(null);
  const [units, setUnits] = useState<Unit[] | null>(null);
  const [wording, setWording] = useState<LabelEntry[] | null>(null);
  const [colours, setColours] = useState<Colours>(emptyColours);
  const [baselines, setBaselines] = useState<Baselines>(noBaselines);
  const [loading, setLoading] = useState(true);
  const [wordingError, setWordingError] = useState('');

  // Save flows finish after awaits; they compare against the values on screen then, not when they started.
  const now = useRef({ general, extras, units, wording, colours, loading });
  now.current = { general, extras, units, wording, colours, loading };

  useEffect(() => {
    let gone = false;
    (async () => {
      setLoading(true);
      setTopError('');
      let canonical = '';
      try {
        const p = await GetCompanyProfile();
        if (gone) return;
        const form = { legalName: p.LegalName ?? '', address: p.Address ?? '' };
        const x: ProfileExtras = {
          phone: p.Phone ?? '',
          email: p.Email ?? '',
          taxId: p.TaxID ?? '',
          currency: p.Currency ?? '',
          canonical: p.CanonicalUoM ?? '',
        };
        const c: Colours = {
          qDeep: p.ThemeQDeep ?? '',
          qAccent: p.ThemeQAccent ?? '',
          qSoft: p.ThemeQSoft ?? '',
          qInk: p.ThemeQInk ?? '',
          pDeep: p.ThemePDeep ?? '',
          pAccent: p.ThemePAccent ?? '',
          pSoft: p.ThemePSoft ?? '',
          pInk: p.ThemePInk ?? '',
        };
        canonical = x.canonical;
        setGeneral(form);
        setExtras(x);
        setColours(c);
        setBaselines((b) => ({
          ...b,
          general: generalSignature(form, x),
          quotationColours: quotationColoursSignature(c),
          portalColours: portalColoursSignature(c),
        }));
      } catch (failure) {
        if (gone) return;
        setTopError(errorText(failure, "We couldn't load the company profile."));
      }
      setLoading(false);
      try {
        const rows = await GetCurrencyCatalogue();
        if (!gone) setCatalogue(rows ?? []);
      } catch {
        // Without a catalogue the currency choice stays disabled.
      }
      try {
        const rows = (await GetCompanyUnits()) ?? [];
        if (gone) return;
        const list = rows.map((u) => ({ value: u.Value ?? '', label: u.Label ?? '' }));
        setUnits(list);
        setBaselines((b) => ({ ...b, units: unitsSignature(list, canonical) }));
      } catch {
        // The Units section keeps its loading placeholder.
      }
      try {
        const rows = (await GetCompanyLabels()) ?? [];
        if (gone) return;
        setWording(rows);
        setBaselines((b) => ({ ...b, wording: wordingSignature(rows) }));
        setWordingError('');
      } catch {
        if (!gone) setWordingError("We couldn't load the document wording.");
      }
    })();
    return () => {
      gone = true;
    };
  }, [setTopError]);

  return {
    general,
    setGeneral,
    extras,
    setExtras,
    catalogue,
    units,
    setUnits,
    wording,
    setWording,
    colours,
    setColours,
    baselines,
    setBaselines,
    loading,
    wordingError,
    setWordingError,
    now,
  };
}

export type CompanyProfile = ReturnType<typeof useCompanyProfile>;
