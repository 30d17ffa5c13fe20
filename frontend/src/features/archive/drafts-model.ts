import type { backend } from '../../bindings/models';

const filled = (s: string | null | undefined) => (s ?? '').trim() !== '';

/** The subject under a draft's name, only when the name is its label rather than the subject itself. */
export function draftSubtitle(row: Pick<backend.DraftSummaryDTO, 'Subject' | 'Label'>): string {
  return filled(row.Subject) && filled(row.Label) ? row.Subject : '';
}

export function draftCustomer(row: Pick<backend.DraftSummaryDTO, 'CustomerName'>): string {
  return filled(row.CustomerName) ? row.CustomerName : '—';
}
