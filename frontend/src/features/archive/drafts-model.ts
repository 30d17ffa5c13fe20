import type { backend } from '../../bindings/models';

const filled = (s: string | null | undefined) => (s ?? '').trim() !== '';

/** The subject under a draft's name, only when the name is its label rather than the subject itself. */
export function draftSubtitle(row: Pick<backend.DraftSummaryDTO, 'Subject' | 'Label'>): string {
  return filled(row.Subject) && filled(row.Label) ? row.Subject : '';
}

export function draftCustomer(row: Pick<backend.DraftSummaryDTO, 'CustomerName'>): string {
  return filled(row.CustomerName) ? row.CustomerName : '—';
}

/** The drafts list's order, as the service lists them: last saved first, then the newer draft. */
export function draftBefore(a: Pick<backend.DraftSummaryDTO, 'UpdatedAt' | 'ID'>, b: Pick<backend.DraftSummaryDTO, 'UpdatedAt' | 'ID'>): boolean {
  const at = (row: Pick<backend.DraftSummaryDTO, 'UpdatedAt'>) => {
    const t = Date.parse(row.UpdatedAt ?? '');
    return Number.isNaN(t) ? -Infinity : t;
  };
  return at(a) !== at(b) ? at(a) > at(b) : a.ID > b.ID;
}
