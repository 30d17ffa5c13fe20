import { useCallback, useEffect, useRef, useState } from 'react';
import { Card, Notice, Pulse, SectionHeader, Tabs, tabId, tabPanelId } from '../../components';
import { companyTabs, dirtySections, previewSignature, switchRefusal, wordingSignature, type CompanySection } from './company';
import { GeneralDetailsTab } from './general-details-tab';
import { PortalTab } from './portal-tab';
import { QuotationTab } from './quotation-tab';
import { UnitsTab } from './units-tab';
import { useCompanyLogo } from './use-company-logo';
import { useCompanyProfile } from './use-company-profile';
import { useCompanySaves } from './use-company-saves';
import { colourSaveProblem, labelErrorSummary, type ColourKey } from './wording';

export interface CompanySettingsProps {
  onSaved: () => void;
  onDirtyChange: (dirty: boolean) => void;
}

/** The Company tab: loads the profile once and keeps every section's edits until they are saved. */
export function CompanySettings({ onSaved, onDirtyChange }: CompanySettingsProps) {
  const [section, setSection] = useState<CompanySection>('general');
  const [switchMessage, setSwitchMessage] = useState('');
  const [topError, setTopError] = useState('');
  const [refreshCounter, setRefreshCounter] = useState(0);
  const lastPreviewSignature = useRef<string | null>(null);

  // The logo is asked for first, before the profile and its lists.
  const { logo, logoBusy, pickLogo, removeLogo } = useCompanyLogo(onSaved, setTopError);
  const profile = useCompanyProfile(setTopError);
  const { general, setGeneral, extras, setExtras, catalogue, units, setUnits, wording, setWording, colours, setColours, baselines, loading, now } =
    profile;
  const saves = useCompanySaves(profile, onSaved);

  const dirty = dirtySections({ baselines, general, extras, units, wording, colours });
  const companyDirty = dirty.general || dirty.units || dirty.quotation || dirty.portal;
  const wordingDirty = wording !== null && baselines.wording !== null && baselines.wording !== wordingSignature(wording);

  const onDirtyRef = useRef(onDirtyChange);
  onDirtyRef.current = onDirtyChange;
  useEffect(() => onDirtyRef.current(companyDirty), [companyDirty]);
  useEffect(() => () => onDirtyRef.current(false), []);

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
            status={statusOf(saves.generalSaving, dirty.general)}
            busy={saves.generalSaving}
            error={saves.generalError}
            disabled={loading}
            onSave={() => void saves.saveGeneral()}
          />
        );
      case 'units':
        return (
          <UnitsTab
            units={units}
            canonical={extras.canonical}
            onUnitsChange={setUnits}
            onCanonicalChange={(value) => setExtras((x) => ({ ...x, canonical: value }))}
            status={statusOf(saves.unitsSaving, dirty.units)}
            busy={saves.unitsSaving}
            error={saves.unitsError}
            onSaveUnits={() => void saves.saveUnits()}
          />
        );
      case 'quotation':
        return (
          <QuotationTab
            wording={wording}
            colours={colours}
            refreshCounter={refreshCounter}
            wordingStatus={statusOf(saves.wordingSaving, wordingDirty)}
            status={statusOf(saves.wordingSaving || saves.colourSaving, dirty.quotation)}
            wordingError={profile.wordingError}
            wordingNotice={saves.wordingNotice}
            colourError={saves.colourError}
            invalid={labelErrorSummary(wording) ?? colourSaveProblem(colours)}
            busy={saves.wordingSaving || saves.colourSaving}
            onLabelChange={(key, value) => setWording((list) => list && list.map((e) => (e.Key === key ? { ...e, Value: value } : e)))}
            onThemeChange={setColour}
            onSave={() => void saves.saveQuotation()}
            onFieldLeft={refreshPreview}
            onEnter={refreshPreview}
          />
        );
      case 'portal':
        return (
          <PortalTab
            colours={colours}
            onChange={setColour}
            status={statusOf(saves.portalSaving, dirty.portal)}
            busy={saves.portalSaving}
            error={saves.portalError}
            onSave={() => void saves.savePortal()}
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
