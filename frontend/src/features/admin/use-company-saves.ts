// The Company tab's section saves. Each refuses to start while its own previous one runs, and
// moves its section's baseline only when the values on screen are still the ones it saved.
import { useRef, useState } from 'react';
import { useToast } from '../../components';
import { errorText } from '../../lib/error-text';
import { companyApi } from './company-api';
import {
  advanceBaseline,
  companyIdentityStaleMessage,
  generalSignature,
  portalColoursSignature,
  quotationColoursSignature,
  saveAndRefresh,
  savedToast,
  unitsSignature,
  wordingSignature,
} from './company';
import { validateUnits } from './units';
import type { CompanyProfile } from './use-company-profile';
import { sectionColours } from './wording';

export function useCompanySaves(profile: CompanyProfile, onSaved: () => void) {
  const { pushToast } = useToast();
  const { now, baselines, setBaselines, setWordingError } = profile;
  const [generalSaving, setGeneralSaving] = useState(false);
  const [generalError, setGeneralError] = useState('');
  const [unitsSaving, setUnitsSaving] = useState(false);
  const [unitsError, setUnitsError] = useState('');
  const [wordingSaving, setWordingSaving] = useState(false);
  const [colourSaving, setColourSaving] = useState(false);
  const [colourError, setColourError] = useState('');
  const [wordingNotice, setWordingNotice] = useState('');
  const [portalSaving, setPortalSaving] = useState(false);
  const [portalError, setPortalError] = useState('');
  const running = useRef({ general: false, units: false, quotation: false, portal: false });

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

  return {
    generalSaving,
    generalError,
    unitsSaving,
    unitsError,
    wordingSaving,
    colourSaving,
    colourError,
    wordingNotice,
    portalSaving,
    portalError,
    saveGeneral,
    saveUnits,
    saveQuotation,
    savePortal,
  };
}
