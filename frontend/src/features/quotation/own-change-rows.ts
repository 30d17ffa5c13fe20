// The lists' rows made from the host's answers to the editor's changes, for the lists to write in at
// once (lib/own-changes): the archive's row an export left, and the drafts list's row of a save.
import type { backend } from '../../bindings/models';
import type { OwnChange } from '../../lib/own-changes';

/**
 * The archive's change for an export, from the host's answer: the quotation's row as the export left
 * it, to be written into the archive at once, and the draft it consumed. An answer without a usable
 * row still makes the archive read before it out of date; the archive then says so.
 */
export function exportChange(written: backend.ExportedQuotation | null | undefined, consumedDraft: number): OwnChange {
  const row = written?.Listed;
  const usable = row != null && Number.isInteger(row.ID) && row.ID > 0 && (row.QuoteNumber ?? '') !== '';
  return {
    changed: ['quotations'],
    removed: consumedDraft > 0 ? { drafts: [consumedDraft] } : {},
    placed: usable ? { quotations: [row] } : {},
  };
}

/** The row the drafts list shows for a draft as it was just saved, named by the service's rule. */
export function savedDraftRow(id: number, saved: Pick<backend.SavedDraft, 'Label' | 'Subject' | 'CustomerName' | 'ItemCount'>, at: string): backend.DraftSummaryDTO {
  const label = saved.Label ?? '';
  const subject = saved.Subject ?? '';
  return {
    ID: id,
    Label: label,
    Subject: subject,
    CustomerName: saved.CustomerName ?? '',
    ItemCount: saved.ItemCount ?? 0,
    UpdatedAt: at,
    DisplayName: label !== '' ? label : subject !== '' ? subject : 'Untitled draft',
  };
}
