// The person's own change in the lists at once: what the host answered for an export, a deletion or
// a draft save is written into the rows the archive and the drafts list keep, in its place, while
// the read after it crosses the link; the read that follows replaces them. A change whose answer
// cannot be placed leaves the rows marked as from before it until that read lands.
import { describe, expect, it, vi } from 'vitest';
import { backend } from '../../bindings/models';
import { sharedListRead } from '../../components';
import { noteOwnChange, type ChangedList, type OwnChange } from '../../lib/own-changes';
import { archiveBefore, draftBefore } from '../archive';
import { exportChange, savedDraftRow } from './own-change-rows';

type Quotation = backend.ArchivedQuotationSummary;
type Draft = backend.DraftSummaryDTO;

const quotation = (ID: number, RevisionNumber: number, Subject = `Job ${ID}`): Quotation =>
  new backend.ArchivedQuotationSummary({
    ID,
    QuoteNumber: `Q-${ID}`,
    RevisionNumber,
    Subject,
    CustomerName: 'PT Pelanggan',
    Currency: 'IDR',
    CreatedAt: '2026-12-15T03:00:00Z',
    GrandTotal: 1000 * ID,
    DisplayGrand: `${ID}.000`,
  });
const draft = (ID: number, UpdatedAt: string, Label = `Draft ${ID}`): Draft =>
  new backend.DraftSummaryDTO({ ID, Label, Subject: Label, CustomerName: '', ItemCount: 1, UpdatedAt, DisplayName: Label });
const exported = (listed: Partial<Quotation> | null) =>
  new backend.ExportedQuotation({ QuoteNumber: listed?.QuoteNumber ?? 'Q-9', Revision: listed?.RevisionNumber ?? 0, Path: '/tmp/q.pdf', Listed: listed });
const saved = (Label: string) => new backend.SavedDraft({ Label, Subject: Label, CustomerName: 'PT Dua', ItemCount: 3 });

// Keys of the rows and what tells them apart, to compare in one line.
const shown = (rows: readonly (Quotation | Draft)[] | undefined) =>
  rows?.map((r) => ('RevisionNumber' in r ? `${r.ID}:${r.RevisionNumber}` : `${r.ID}:${r.DisplayName}`));

interface Case {
  name: string;
  list: ChangedList;
  kept: (Quotation | Draft)[];
  change: () => OwnChange;
  /** The rows right after the change, before any read lands. */
  after: string[];
  fromBefore: boolean;
}

const cases: Case[] = [
  {
    name: 'an export of a new quotation: its row first, the newest',
    list: 'quotations',
    kept: [quotation(5, 0), quotation(3, 2)],
    change: () => exportChange(exported(quotation(6, 0)), 0),
    after: ['6:0', '5:0', '3:2'],
    fromBefore: false,
  },
  {
    name: 'an export of a new revision: the row renewed where it was, not a row older than it',
    list: 'quotations',
    kept: [quotation(5, 0), quotation(3, 0), quotation(2, 4)],
    change: () => exportChange(exported(quotation(3, 1, 'Job 3, second offer')), 0),
    after: ['5:0', '3:1', '2:4'],
    fromBefore: false,
  },
  {
    name: 'a deletion: the quotation gone',
    list: 'quotations',
    kept: [quotation(5, 0), quotation(3, 0)],
    change: () => ({ changed: ['purchaseOrders', 'quotations'], removed: { quotations: [5], purchaseOrders: [8] } }),
    after: ['3:0'],
    fromBefore: false,
  },
  {
    name: 'an export whose answer gives no row (an older host): the rows say they are from before it',
    list: 'quotations',
    kept: [quotation(5, 0), quotation(3, 0)],
    change: () => exportChange(exported(null), 0),
    after: ['5:0', '3:0'],
    fromBefore: true,
  },
  {
    name: 'an export whose row has no quotation ID cannot be placed either',
    list: 'quotations',
    kept: [quotation(5, 0)],
    change: () => exportChange(exported({ ...quotation(6, 0), ID: 0 }), 0),
    after: ['5:0'],
    fromBefore: true,
  },
  {
    name: 'an export from a draft: the draft it consumed leaves the drafts',
    list: 'drafts',
    kept: [draft(9, '2026-12-15T04:00:00Z'), draft(4, '2026-12-14T04:00:00Z')],
    change: () => exportChange(exported(quotation(6, 0)), 9),
    after: ['4:Draft 4'],
    fromBefore: false,
  },
  {
    name: 'a new draft saved: first, as the last saved',
    list: 'drafts',
    kept: [draft(9, '2026-12-15T04:00:00Z'), draft(4, '2026-12-14T04:00:00Z')],
    change: () => ({ changed: ['drafts'], placed: { drafts: [savedDraftRow(12, saved('Pump job'), '2026-12-16T01:00:00Z')] } }),
    after: ['12:Pump job', '9:Draft 9', '4:Draft 4'],
    fromBefore: false,
  },
  {
    name: 'a draft saved again: renewed, and moved first',
    list: 'drafts',
    kept: [draft(9, '2026-12-15T04:00:00Z'), draft(4, '2026-12-14T04:00:00Z')],
    change: () => ({ changed: ['drafts'], placed: { drafts: [savedDraftRow(4, saved(''), '2026-12-16T01:00:00Z')] } }),
    after: ['4:Untitled draft', '9:Draft 9'],
    fromBefore: false,
  },
];

// The two lists as the archive and drafts screens keep them, each with reads the test answers.
function lists() {
  const reads: ((rows: unknown[]) => void)[] = [];
  const answer = <R>() => new Promise<R[]>((resolve) => reads.push(resolve as (rows: unknown[]) => void));
  return {
    reads,
    quotations: sharedListRead<Quotation, number>(answer, (r) => r.ID, 'quotations', vi.fn(() => Promise.resolve()), archiveBefore),
    drafts: sharedListRead<Draft, number>(answer, (r) => r.ID, 'drafts', undefined, draftBefore),
  };
}

describe("the person's own change in the lists at once", () => {
  it.each(cases)('$name', async ({ list, kept, change, after, fromBefore }) => {
    const all = lists();
    const source = all[list as 'quotations' | 'drafts'] as ReturnType<typeof sharedListRead<Quotation | Draft, number>>;
    const first = source.read();
    all.reads.at(-1)!(kept);
    await first;
    // A read begun before the change is out when it comes.
    const older = source.read();
    const answerOlder = all.reads.at(-1)!;

    noteOwnChange(change());
    expect(shown(source.rows())).toEqual(after);
    expect(source.fromBefore()).toBe(fromBefore);

    // The older read's answer does not undo the change.
    answerOlder(kept);
    await older;
    expect(shown(source.rows())).toEqual(after);

    // The read after the change confirms it and replaces the rows written in.
    const confirmed = list === 'quotations' ? [quotation(7, 0), quotation(3, 1)] : [draft(12, '2026-12-16T01:00:01Z')];
    const next = source.read();
    all.reads.at(-1)!(confirmed);
    await next;
    expect(source.rows()).toEqual(confirmed);
    expect(source.fromBefore()).toBe(false);
  });

  it('a change with no rows kept yet places nothing and marks nothing: the first read shows it', () => {
    const { quotations } = lists();
    noteOwnChange(exportChange(exported(null), 0));
    expect(quotations.rows()).toBeUndefined();
    expect(quotations.fromBefore()).toBe(false);
  });
});
