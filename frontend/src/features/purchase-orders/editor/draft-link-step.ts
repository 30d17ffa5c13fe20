// What linking a draft does once the service has previewed the link: send it, ask the user which
// tax basis the order carries from now on, or stop with the reason. The tax basis decides the PPN
// the order charges, so it is never chosen on the user's behalf when the two bases differ.
import type { backend } from '../../../bindings/models';
import type { CurrencyRow } from '../../../lib/money';
import { serviceCategoryOptions, taxTypeOptions, taxZoneOptions } from '../../quotation';
import { buildDraftLinkInput, compareWithSource, keepEnteredDecisions, taxChoiceError } from '../comparison';
import { legacyTaxBasis } from '../tax-basis';
import { optionLabel } from './editor-form-model';
import { ppnRowLabel } from './editor-lines';
import type { PurchaseOrderEditorState } from './editor-state';

/** `keep` this order's basis, take the `source` revision's, or empty while nobody has chosen. */
export type DraftLinkTaxChoice = '' | 'keep' | 'source';

export type DraftLinkStep =
  | { kind: 'link'; input: backend.PurchaseOrderDraftLinkInput }
  | { kind: 'askTax'; question: string }
  | { kind: 'error'; message: string };

export const linkFallback = 'The purchase order could not be linked.';

export function nextDraftLinkStep(
  state: PurchaseOrderEditorState,
  review: backend.PurchaseOrderDraftLinkReviewDTO,
  currency: CurrencyRow,
  taxChoice: DraftLinkTaxChoice,
): DraftLinkStep {
  // The page records its decisions in the reconciliation session, so every entered value is kept here.
  const kept = keepEnteredDecisions(compareWithSource(state, review.Source, currency));
  const build = (choice: string) => buildDraftLinkInput({ state, review, currency, ...kept, taxChoice: choice });
  const built = build(taxChoice);
  if (built.input) return { kind: 'link', input: built.input };
  // Asked only when the link would otherwise go through: a user is not made to choose a tax basis
  // for a link that is then refused for another reason.
  const question = taxChoiceError(review, taxChoice);
  if (taxChoice === '' && question !== null && build('keep').input) return { kind: 'askTax', question };
  return { kind: 'error', message: built.error || linkFallback };
}

/** A basis as the editor names it: zone, type (with its service category) and the PPN it charges. */
export function taxBasisText(basis: backend.PurchaseOrderDraftTaxBasisDTO | null | undefined): string {
  if (!basis) return '—';
  let type = basis.TaxType ?? '';
  let category = basis.ServiceCategory ?? '';
  if (type === '') {
    const legacy = legacyTaxBasis(basis.TaxCategory ?? '');
    if (legacy) ({ taxType: type, serviceCategory: category } = legacy);
  }
  const parts = [optionLabel(taxZoneOptions, basis.TaxZone ?? '')];
  if (type !== '') parts.push(category !== '' ? `${optionLabel(taxTypeOptions, type)} / ${optionLabel(serviceCategoryOptions, category)}` : optionLabel(taxTypeOptions, type));
  parts.push(basis.PpnBps > 0 ? ppnRowLabel(basis.PpnBps) : 'no PPN');
  return parts.filter((p) => p !== '').join(' · ');
}
