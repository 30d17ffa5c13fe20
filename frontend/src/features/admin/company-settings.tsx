import { useCallback, useEffect, useRef, useState } from 'react';
import {
  ClearCompanyLogo,
  GetCompanyLabels,
  GetCompanyLogo,
  GetCompanyProfile,
  GetCompanyUnits,
  GetCurrencyCatalogue,
  SetCompanyLogo,
} from '../../bindings/admin-api';
import type { currency } from '../../bindings/models';
import { RefreshCompanyIdentity } from '../../bindings/quotation';
import { Card, Notice, Pulse, SectionHeader, Tabs, tabId, tabPanelId, useToast } from '../../components';
import { errorText } from '../../lib/error-text';
import { companyApi } from './company-api';
import {
  advanceBaseline,
  companyIdentityStaleMessage,
  companyTabs,
  dirtySections,
  generalSignature,
  logoDescription,
  logoFileProblem,
  parseImageDataUrl,
  portalColoursSignature,
  previewSignature,
  quotationColoursSignature,
  saveAndRefresh,
  savedToast,
  switchRefusal,
  unitsSignature,
  wordingSignature,
  type Baselines,
  type CompanySection,
  type GeneralForm,
  type ProfileExtras,
} from './company';
import { GeneralDetailsTab } from './general-details-tab';
import { PortalTab } from './portal-tab';
import { QuotationTab } from './quotation-tab';
import { UnitsTab } from './units-tab';
import type { Unit } from './units';
import { validateUnits } from './units';
import { colourSaveProblem, emptyColours, labelErrorSummary, sectionColours, type ColourKey, type Colours, type LabelEntry } from './wording';

export interface CompanySettingsProps {
  onSaved: () => void;
  onDirtyChange: (dirty: boolean) => void;
}

const noBaselines: Baselines = { general: null, units: null, wording: null, quotationColours: null, portalColours: null };
const noExtras: ProfileExtras = { phone: '', email: '', taxId: '', currency: '', canonical: '' };

interface LogoState {
  preview: string | null;
  custom: boolean;
  description: string | null;
}
const noLogo: LogoState = { preview: null, custom: false, description: null };

/** Reads the pixel size of an image, or null when it does not decode. */
function imagePixels(src: string): Promise<{ width: number; height: number } | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0 ? { width: img.naturalWidth, height: img.naturalHeight } : null);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

function readDataUrl(file: File): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

/** The Company tab: loads the profile once and keeps every section's edits until they are saved. */
export function CompanySettings({ onSaved, onDirtyChange }: CompanySettingsProps) {
  const { pushToast } = useToast();
  const [section, setSection] = useState<CompanySection>('general');
  const [general, setGeneral] = useState<GeneralForm>({ legalName: '', address: '' });
  const [extras, setExtras] = useState<ProfileExtras>(noExtras);
  const [catalogue, setCatalogue] = useState<currency.CurrencyInfo[] | null>(null);
  const [units, setUnits] = useState<Unit[] | null>(null);
  const [wording, setWording] = useState<LabelEntry[] | null>(null);
  const [colours, setColours] = useState<Colours>(emptyColours);
  const [baselines, setBaselines] = useState<Baselines>(noBaselines);

  const [generalSaving, setGeneralSaving] = useState(false);
  const [generalError, setGeneralError] = useState('');
  const [unitsSaving, setUnitsSaving] = useState(false);
  const [unitsError, setUnitsError] = useState('');
  const [wordingSaving, setWordingSaving] = useState(false);
  const [colourSaving, setColourSaving] = useState(false);
  const [wordingError, setWordingError] = useState('');
  const [colourError, setColourError] = useState('');
  const [wordingNotice, setWordingNotice] = useState('');
  const [portalSaving, setPortalSaving] = useState(false);
  const [portalError, setPortalError] = useState('');

  const [switchMessage, setSwitchMessage] = useState('');
  const [loading, setLoading] = useState(true);
  const [topError, setTopError] = useState('');
  const [logo, setLogo] = useState<LogoState>(noLogo);
  const [logoBusy, setLogoBusy] = useState(false);
  const [refreshCounter, setRefreshCounter] = useState(0);
  const lastPreviewSignature = useRef<string | null>(null);

  // Save flows finish after awaits; they compare against the values on screen then, not when they started.
  const now = useRef({ general, extras, units, wording, colours, loading });
  now.current = { general, extras, units, wording, colours, loading };
  // Each save refuses to start while its own previous one runs.
  const running = useRef({ general: false, units: false, quotation: false, portal: false, logo: false });

  const dirty = dirtySections({ baselines, general, extras, units, wording, colours });
  const companyDirty = dirty.general || dirty.units || dirty.quotation || dirty.portal;
  const wordingDirty = wording !== null && baselines.wording !== null && baselines.wording !== wordingSignature(wording);

  const onDirtyRef = useRef(onDirtyChange);
  onDirtyRef.current = onDirtyChange;
  useEffect(() => onDirtyRef.current(companyDirty), [companyDirty]);
  useEffect(() => () => onDirtyRef.current(false), []);

  const loadLogo = useCallback(async () => {
    try {
      const l = await GetCompanyLogo();
      if (!l || !l.LogoBase64) throw new Error('no logo');
      const mime = l.LogoMime ?? '';
      const preview = `data:${mime};base64,${l.LogoBase64}`;
      const builtIn = Boolean(l.BuiltIn);
      const describe = (px: { width: number; height: number } | null) => logoDescription(mime, l.LogoBase64.length, builtIn, px);
      setLogo({ preview, custom: !builtIn, description: describe(null) });
      if (!builtIn) {
        const px = await imagePixels(preview);
        if (px) setLogo((cur) => (cur.preview === preview ? { ...cur, description: describe(px) } : cur));
      }
    } catch {
      setLogo(noLogo);
    }
  }, []);

  useEffect(() => {
    let gone = false;
    void loadLogo();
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
  }, [loadLogo]);

  // The first loaded wording is what the preview shows first; it needs no extra render.
  useEffect(() => {
    if (wording !== null && lastPreviewSignature.current === null) {
      lastPreviewSignature.current = previewSignature(wording, now.current.colours);
    }
  }, [wording]);

  const refreshPreview = useCallback(() => {
    const { wording: w, colours: c } = now.current;
    if (w === null) return;
    const sig = previewSignature(w, c);
    if (sig === lastPreviewSignature.current) return;
    lastPreviewSignature.current = sig;
    setRefreshCounter((n) => n + 1);
  }, []);

  const selectSection = (id: string) => {
    if (id === section) {
      setSwitchMessage('');
      return;
    }
    if (dirty[section]) {
      setSwitchMessage(switchRefusal(section));
      return;
    }
    setSection(id as CompanySection);
    setSwitchMessage('');
  };

  // ---------- saves ----------

  const saveGeneral = async () => {
    if (now.current.loading || running.current.general) return;
    running.current.general = true;
    setGeneralSaving(true);
    setGeneralError('');
    const { general: f, extras: x } = now.current;
    const saved = generalSignature(f, x);
    const out = await saveAndRefresh(
      () => companyApi.updateGeneral(f.legalName.trim(), f.address.trim(), x.phone, x.email, x.taxId, x.currency),
      "We couldn't save the company details.",
      companyApi.refreshIdentity,
    );
    if (out.error !== null) {
      setGeneralError(out.error);
      pushToast('error', out.error);
    } else {
      const current = generalSignature(now.current.general, now.current.extras);
      setBaselines((b) => ({ ...b, general: advanceBaseline(b.general, saved, current) }));
      onSaved();
      pushToast('success', savedToast('Company details saved.', out.refreshFailed));
    }
    running.current.general = false;
    setGeneralSaving(false);
  };

  const saveUnits = async () => {
    const { units: list, extras: x } = now.current;
    if (list === null || running.current.units) return;
    const problem = validateUnits(list, x.canonical);
    if (problem !== null) {
      setUnitsError(problem);
      return;
    }
    running.current.units = true;
    setUnitsSaving(true);
    setUnitsError('');
    const saved = unitsSignature(list, x.canonical);
    const out = await saveAndRefresh(
      () => companyApi.updateUnits(list, x.canonical.trim()),
      "We couldn't save the units.",
      companyApi.refreshIdentity,
    );
    if (out.error !== null) {
      setUnitsError(out.error);
      pushToast('error', out.error);
    } else {
      const current = now.current.units === null ? '' : unitsSignature(now.current.units, now.current.extras.canonical);
      setBaselines((b) => ({ ...b, units: advanceBaseline(b.units, saved, current) }));
      onSaved();
      pushToast('success', savedToast('Units saved.', out.refreshFailed));
    }
    running.current.units = false;
    setUnitsSaving(false);
  };

  const saveQuotation = async () => {
    const { wording: w, colours: c } = now.current;
    if (w === null || running.current.quotation) return;
    const wordingSig = wordingSignature(w);
    const colourSig = quotationColoursSignature(c);
    const withWording = baselines.wording !== null && baselines.wording !== wordingSig;
    const withColours = baselines.quotationColours !== null && baselines.quotationColours !== colourSig;
    if (!withWording && !withColours) return;
    running.current.quotation = true;
    setWordingSaving(true);
    setColourSaving(true);
    setWordingError('');
    setColourError('');
    setWordingNotice('');
    // Both parts are tried even when the first fails: they are separate writes on the service.
    let wErr: string | null = null;
    let cErr: string | null = null;
    if (withWording) {
      try {
        await companyApi.updateLabels(w);
      } catch (failure) {
        wErr = errorText(failure, "We couldn't save the document wording.");
      }
    }
    if (withColours) {
      try {
        await companyApi.updateQuotationTheme(...sectionColours(c, 'Quotation'));
      } catch (failure) {
        cErr = errorText(failure, "We couldn't save the quotation colours.");
      }
    }
    const wordingSaved = withWording && wErr === null;
    const coloursSaved = withColours && cErr === null;
    let refreshFailed = false;
    if (wordingSaved || coloursSaved) {
      try {
        await companyApi.refreshIdentity();
      } catch {
        refreshFailed = true;
      }
    }
    const after = now.current;
    setBaselines((b) => ({
      ...b,
      wording: wordingSaved && after.wording ? advanceBaseline(b.wording, wordingSig, wordingSignature(after.wording)) : b.wording,
      quotationColours: coloursSaved
        ? advanceBaseline(b.quotationColours, colourSig, quotationColoursSignature(after.colours))
        : b.quotationColours,
    }));
    if (wErr !== null) {
      setWordingError(wErr);
      pushToast('error', wErr);
    }
    if (cErr !== null) {
      setColourError(cErr);
      pushToast('error', cErr);
    }
    if (wordingSaved || coloursSaved) {
      onSaved();
      if (refreshFailed) setWordingNotice(companyIdentityStaleMessage);
      else pushToast('success', `${wordingSaved && coloursSaved ? 'Wording and colours' : wordingSaved ? 'Wording' : 'Colours'} saved.`);
    }
    running.current.quotation = false;
    setWordingSaving(false);
    setColourSaving(false);
  };

  const savePortal = async () => {
    if (running.current.portal) return;
    running.current.portal = true;
    setPortalSaving(true);
    setPortalError('');
    const c = now.current.colours;
    const saved = portalColoursSignature(c);
    const out = await saveAndRefresh(
      () => companyApi.updatePortalTheme(...sectionColours(c, 'Portal')),
      "We couldn't save the portal colours.",
      companyApi.refreshIdentity,
    );
    if (out.error !== null) {
      setPortalError(out.error);
      pushToast('error', out.error);
    } else {
      const current = portalColoursSignature(now.current.colours);
      setBaselines((b) => ({ ...b, portalColours: advanceBaseline(b.portalColours, saved, current) }));
      onSaved();
      pushToast('success', savedToast('Colours saved.', out.refreshFailed));
    }
    running.current.portal = false;
    setPortalSaving(false);
  };

  // ---------- logo ----------

  const logoFailed = (text: string) => {
    setTopError(text);
    pushToast('error', text);
  };

  const pickLogo = async (file: File | null) => {
    setTopError('');
    if (!file) return;
    const problem = logoFileProblem(file);
    if (problem !== null) {
      logoFailed(problem);
      return;
    }
    let parsed: { mime: string; base64: string } | null = null;
    try {
      parsed = parseImageDataUrl(await readDataUrl(file));
    } catch {
      parsed = null;
    }
    if (parsed === null) {
      setTopError("We couldn't read that file.");
      return;
    }
    if (running.current.logo) return;
    running.current.logo = true;
    setLogoBusy(true);
    try {
      await SetCompanyLogo(parsed.base64, parsed.mime);
      await loadLogo();
      await RefreshCompanyIdentity();
      onSaved();
      pushToast('success', 'Logo updated on future quotations.');
    } catch (failure) {
      logoFailed(errorText(failure, "We couldn't save this logo."));
    }
    running.current.logo = false;
    setLogoBusy(false);
  };

  const removeLogo = async () => {
    if (running.current.logo) return;
    running.current.logo = true;
    setLogoBusy(true);
    setTopError('');
    try {
      await ClearCompanyLogo();
      await loadLogo();
      await RefreshCompanyIdentity();
      onSaved();
      pushToast('success', 'Logo removed. Quotations use the built-in logo.');
    } catch (failure) {
      logoFailed(errorText(failure, "We couldn't remove this logo."));
    }
    running.current.logo = false;
    setLogoBusy(false);
  };

  // ---------- view ----------

  const statusOf = (saving: boolean, isDirty: boolean) => (saving ? 'saving' : isDirty ? 'dirty' : 'saved');
  const setColour = (key: ColourKey, value: string) => setColours((c) => ({ ...c, [key]: value }));

  const view = () => {
    if (loading) {
      return (
        <Card className="p-5">
          <SectionHeader title="Company profile" />
          <Pulse label="Loading company profile" />
        </Card>
      );
    }
    switch (section) {
      case 'general':
        return (
          <GeneralDetailsTab
            form={general}
            onFieldChange={(field, value) => setGeneral((f) => ({ ...f, [field]: value }))}
            logoPreview={logo.preview}
            customLogo={logo.custom}
            logoBusy={logoBusy}
            logoDescription={logo.description}
            onPickLogo={(file) => void pickLogo(file)}
            onRemoveLogo={() => void removeLogo()}
            currency={extras.currency}
            catalogue={catalogue}
            onCurrencyChange={(code) => setExtras((x) => ({ ...x, currency: code }))}
            status={statusOf(generalSaving, dirty.general)}
            busy={generalSaving}
            error={generalError}
            disabled={loading}
            onSave={() => void saveGeneral()}
          />
        );
      case 'units':
        return (
          <UnitsTab
            units={units}
            canonical={extras.canonical}
            onUnitsChange={setUnits}
            onCanonicalChange={(value) => setExtras((x) => ({ ...x, canonical: value }))}
            status={statusOf(unitsSaving, dirty.units)}
            busy={unitsSaving}
            error={unitsError}
            onSaveUnits={() => void saveUnits()}
          />
        );
      case 'quotation':
        return (
          <QuotationTab
            wording={wording}
            colours={colours}
            refreshCounter={refreshCounter}
            wordingStatus={statusOf(wordingSaving, wordingDirty)}
            status={statusOf(wordingSaving || colourSaving, dirty.quotation)}
            wordingError={wordingError}
            wordingNotice={wordingNotice}
            colourError={colourError}
            invalid={labelErrorSummary(wording) ?? colourSaveProblem(colours)}
            busy={wordingSaving || colourSaving}
            onLabelChange={(key, value) => setWording((list) => list && list.map((e) => (e.Key === key ? { ...e, Value: value } : e)))}
            onThemeChange={setColour}
            onSave={() => void saveQuotation()}
            onFieldLeft={refreshPreview}
            onEnter={refreshPreview}
          />
        );
      case 'portal':
        return (
          <PortalTab
            colours={colours}
            onChange={setColour}
            status={statusOf(portalSaving, dirty.portal)}
            busy={portalSaving}
            error={portalError}
            onSave={() => void savePortal()}
          />
        );
    }
  };

  return (
    <div className="flex flex-col gap-4">
      {topError && <Notice tone="danger">{topError}</Notice>}
      <div>
        <Tabs items={companyTabs} active={section} onSelect={selectSection} label="Company sections" idPrefix="company" />
      </div>
      {switchMessage && dirty[section] && <Notice tone="danger">{switchMessage}</Notice>}
      <div role="tabpanel" id={tabPanelId('company', section)} aria-labelledby={tabId('company', section)}>
        {view()}
      </div>
    </div>
  );
}
