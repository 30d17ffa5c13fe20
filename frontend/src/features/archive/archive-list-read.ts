// The archive list as the host reads it: over a slow link a hundred thousand quotations take
// minutes, and the service sends the newest first, so the rows that have come are taken while the
// rest crosses the link and shown at once. A read names the rows the page holds, and when the archive
// is as they show it the host says so instead of handing them over again.
import type { backend } from '../../bindings/models';
import { QuotationListFrom, ReadQuotationList } from '../../bindings/quotation';
import type { ListAnswer, ListReadContext } from '../../components';

type Row = backend.ArchivedQuotationSummary;

/** How often the rows come so far are taken while a read is under way. */
export const rowsEveryMs = 1000;

// Names no read of another page the host may have served: a count would start again with each page.
const newMark = () => 1 + Math.floor(Math.random() * 2 ** 52);

export async function readArchiveList({ held, soFar }: ListReadContext<Row>): Promise<ListAnswer<Row>> {
  const mark = newMark();
  const answer = ReadQuotationList(held, mark);
  let over = false;
  const ended = answer.then(
    () => undefined,
    () => undefined,
  );
  void ended.then(() => (over = true));
  let come: Row[] = [];
  const taking = (async () => {
    while (!over) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([ended, new Promise<void>((resolve) => (timer = setTimeout(resolve, rowsEveryMs)))]);
      clearTimeout(timer);
      if (over) return;
      // Taken only where the rows taken end; once the read has ended the host hands none here, and
      // its answer brings the rest.
      const more = await QuotationListFrom(mark, come.length).catch(() => null);
      if (more && more.length > 0) {
        come = come.concat(more);
        soFar(come);
      }
    }
  })();
  const rest = await answer;
  await taking;
  if (rest === null) return { unchanged: true };
  return { rows: come.length > 0 ? come.concat(rest ?? []) : (rest ?? []), tag: mark };
}
