// The calls the company settings' saves go through. The update replies are not
// used: the page keeps the values it sent.
import {
  UpdateCompanyGeneral,
  UpdateCompanyLabels,
  UpdateCompanyUnits,
  UpdatePortalTheme,
  UpdateQuotationTheme,
} from '../../bindings/admin-api';
import { backend } from '../../bindings/models';
import { RefreshCompanyIdentity } from '../../bindings/quotation';
import type { Unit } from './units';
import type { LabelEntry } from './wording';

export const companyApi = {
  updateGeneral: (legalName: string, address: string, phone: string, email: string, taxId: string, currency: string) =>
    UpdateCompanyGeneral(legalName, address, phone, email, taxId, currency),
  updateUnits: (units: readonly Unit[], canonical: string) =>
    UpdateCompanyUnits(
      units.map((u) => new backend.CompanyUnit({ Value: u.value, Label: u.label })),
      canonical,
    ),
  updateLabels: (entries: readonly LabelEntry[]) =>
    UpdateCompanyLabels(entries.map((e) => new backend.CompanyLabelEntry({ Key: e.Key, Value: e.Value }))),
  updateQuotationTheme: (deep: string, accent: string, soft: string, ink: string) => UpdateQuotationTheme(deep, accent, soft, ink),
  updatePortalTheme: (deep: string, accent: string, soft: string, ink: string) => UpdatePortalTheme(deep, accent, soft, ink),
  refreshIdentity: () => RefreshCompanyIdentity(),
};
