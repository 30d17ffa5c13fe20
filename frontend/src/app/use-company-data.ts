import { useCallback, useEffect, useRef, useState } from 'react';
import { GetCurrencyCatalogue, GetCompanyUnits } from '../bindings/admin-api';
import { GetCompany } from '../bindings/auth-api';
import { ListCustomers, ListDrafts } from '../bindings/quotation';
import { resolveCompanyCurrency, type CurrencyRow } from '../lib/money';
import { baseCurrency, canonicalUnitOf, defaultCompanyName, normalizeCurrencyCode, type Option } from './company-data';

/**
 * The company data every workspace reads, loaded at each sign-in. Each load is on
 * its own and a failure is silent: its consequence shows where the data is used
 * (amounts hidden without the catalogue, the editor's notice without units).
 */
export function useCompanyData(signedIn: boolean) {
  const [companyName, setCompanyName] = useState(defaultCompanyName);
  const [currencyCode, setCurrencyCode] = useState('IDR');
  const [canonicalUnitCode, setCanonicalUnitCode] = useState('');
  const [catalogue, setCatalogue] = useState<CurrencyRow[] | null>(null);
  const [units, setUnits] = useState<Option<string>[] | null>(null);
  const [unitsError, setUnitsError] = useState(false);
  const [customerOptions, setCustomerOptions] = useState<Option<number>[]>([]);
  const [draftCount, setDraftCount] = useState(0);
  // An answer that lands after sign-out must not bring the last company's data back.
  const signedInRef = useRef(signedIn);
  signedInRef.current = signedIn;

  const loadCompany = useCallback(() => {
    GetCompany().then(
      (c) => {
        const name = (c?.LegalName ?? '').trim();
        if (name !== '') setCompanyName(name);
        setCurrencyCode(normalizeCurrencyCode(c?.Currency));
        setCanonicalUnitCode((c?.CanonicalUoM ?? '').trim());
      },
      () => {},
    );
  }, []);

  const loadCatalogue = useCallback(() => {
    Promise.resolve()
      .then(() => GetCurrencyCatalogue())
      .then(
        (rows) => setCatalogue(signedInRef.current ? (rows ?? []) : null),
        () => {},
      );
  }, []);

  const loadUnits = useCallback(() => {
    Promise.resolve()
      .then(() => GetCompanyUnits())
      .then(
        (rows) => {
          if (!signedInRef.current) return;
          setUnits((rows ?? []).map((u) => ({ value: u.Value, label: u.Label })));
          setUnitsError(false);
        },
        () => {
          if (signedInRef.current) setUnitsError(true);
        },
      );
  }, []);

  // The client list changes while people work (an administrator adds one), so it is read again
  // whenever the editor is shown. Only the latest answer counts: an earlier read that answers
  // late must not take back a client the later one brought.
  const customersAsked = useRef(0);
  const loadCustomers = useCallback(() => {
    const asked = ++customersAsked.current;
    ListCustomers().then(
      (rows) => {
        if (!signedInRef.current || asked !== customersAsked.current) return;
        setCustomerOptions((rows ?? []).map((r) => ({ value: r.Code, label: r.Name })));
      },
      () => {},
    );
  }, []);

  const loadDraftCount = useCallback(() => {
    ListDrafts().then(
      (rows) => setDraftCount(rows?.length ?? 0),
      () => {},
    );
  }, []);

  useEffect(() => {
    if (!signedIn) {
      setCompanyName(defaultCompanyName);
      setCurrencyCode('IDR');
      setCanonicalUnitCode('');
      setCatalogue(null);
      setUnits(null);
      setUnitsError(false);
      setDraftCount(0);
      return;
    }
    loadCompany();
    loadCatalogue();
    loadUnits();
    loadDraftCount();
    loadCustomers();
  }, [signedIn, loadCompany, loadCatalogue, loadUnits, loadDraftCount, loadCustomers]);

  const companyCurrency = resolveCompanyCurrency(catalogue, currencyCode, baseCurrency);
  return {
    companyName,
    currencyCode,
    companyCurrency,
    canonicalUnit: canonicalUnitOf(units, canonicalUnitCode),
    units,
    unitsError,
    catalogue,
    customerOptions,
    draftCount,
    setDraftCount,
    loadCompany,
    loadCatalogue,
    loadUnits,
    loadDraftCount,
    loadCustomers,
  };
}
