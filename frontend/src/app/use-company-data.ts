import { useCallback, useEffect, useState } from 'react';
import { GetCompany } from '../bindings/auth-api';
import { ListCustomers, ListDrafts } from '../bindings/quotation';
import { resolveCompanyCurrency, type CurrencyRow } from '../lib/money';
import { baseCurrency, canonicalUnitOf, defaultCompanyName, normalizeCurrencyCode, type Option } from './company-data';

/**
 * The company data every workspace reads, loaded at each sign-in. Each load is on
 * its own and a failure is silent: its consequence shows where the data is used.
 * The currency catalogue and the unit list come from the administration object,
 * which is not part of this build yet, so they stay unloaded (IDR still shows).
 */
export function useCompanyData(signedIn: boolean) {
  const [companyName, setCompanyName] = useState(defaultCompanyName);
  const [currencyCode, setCurrencyCode] = useState('IDR');
  const [canonicalUnitCode, setCanonicalUnitCode] = useState('');
  const [catalogue] = useState<CurrencyRow[] | null>(null);
  const [units] = useState<Option<string>[] | null>(null);
  const [customerOptions, setCustomerOptions] = useState<Option<number>[]>([]);
  const [draftCount, setDraftCount] = useState(0);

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
      setDraftCount(0);
      return;
    }
    loadCompany();
    loadDraftCount();
    ListCustomers().then(
      (rows) => setCustomerOptions((rows ?? []).map((r) => ({ value: r.Code, label: r.Name }))),
      () => {},
    );
  }, [signedIn, loadCompany, loadDraftCount]);

  const companyCurrency = resolveCompanyCurrency(catalogue, currencyCode, baseCurrency);
  return {
    companyName,
    currencyCode,
    companyCurrency,
    canonicalUnit: canonicalUnitOf(units, canonicalUnitCode),
    units,
    customerOptions,
    draftCount,
    setDraftCount,
    loadCompany,
    loadDraftCount,
  };
}
