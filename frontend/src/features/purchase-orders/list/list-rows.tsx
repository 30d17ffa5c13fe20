// One purchase order in the list: a table row on a wide screen, a card on a narrow one.
import type { backend } from '../../../bindings/models';
import { Badge, Button, cx } from '../../../components';
import { cellClass } from './list-classes';
import { canOpenRow, customerCell, formatListDate, poNumberLabel, quotationCell, rowLabel } from './list-state';
import { PurchaseOrderRowMenu } from './row-menu';

type Row = backend.PurchaseOrderListRowDTO;

interface RowProps {
  row: Row;
  isAdmin: boolean;
  opening: number | null;
  onOpen: (id: number) => void;
  onDelete: (row: Row) => void;
}

function PONumber({ row }: { row: Row }) {
  const label = poNumberLabel(row);
  return <span className={cx('font-medium', label === row.PONumber ? 'text-ink-900' : 'text-ink-400')}>{label}</span>;
}

function StateBadge({ state }: { state: string }) {
  if (state === 'draft') return <Badge tone="accent">Draft</Badge>;
  if (state === 'saved') return <Badge tone="success">Saved</Badge>;
  return <Badge>{state}</Badge>;
}

function SourceMissingChip({ row }: { row: Row }) {
  return row.SourceMissing ? <Badge tone="danger">Source missing</Badge> : null;
}

function OpenButton({ row, opening, onOpen, wide }: RowProps & { wide?: boolean }) {
  const label = rowLabel(row);
  return (
    <Button
      size="xs"
      aria-label={`Open purchase order ${label}`}
      title={row.State === 'draft' ? 'Open this draft' : 'Open this saved purchase order (read-only)'}
      disabled={!canOpenRow(row) || opening !== null}
      onClick={() => onOpen(row.ID)}
      className={wide ? 'w-full' : undefined}
    >
      {opening === row.ID ? 'Opening…' : 'Open'}
    </Button>
  );
}

export function TableRow(props: RowProps) {
  const { row, isAdmin, onDelete } = props;
  const quotation = quotationCell(row);
  return (
    <tr className="border-t border-rule first:border-t-0">
      <td className={cellClass}>
        <PONumber row={row} />
        <div className="mt-0.5 text-caption text-ink-400">{row.Currency}</div>
      </td>
      <td className={cellClass}>
        <div className="font-medium text-ink-800 tnum">{quotation.text}</div>
        <div className="mt-0.5 text-caption text-ink-500">{quotation.caption}</div>
        {row.SourceMissing && (
          <div className="mt-1">
            <SourceMissingChip row={row} />
          </div>
        )}
      </td>
      <td className={cx(cellClass, 'text-ink-800')}>{customerCell(row)}</td>
      <td className={cx(cellClass, 'whitespace-nowrap text-ink-700 tnum')}>{formatListDate(row.ReceivedDate)}</td>
      <td className={cellClass}>
        <StateBadge state={row.State} />
      </td>
      <td className={cx(cellClass, 'text-right')}>
        <OpenButton {...props} />
      </td>
      {isAdmin && (
        <td className={cx(cellClass, 'text-right')}>
          <PurchaseOrderRowMenu label={rowLabel(row)} onDelete={() => onDelete(row)} />
        </td>
      )}
    </tr>
  );
}

export function RowCard(props: RowProps) {
  const { row, isAdmin, onDelete } = props;
  const quotation = quotationCell(row);
  return (
    <li className="border-t border-rule first:border-t-0">
      <article aria-label={`Purchase order ${rowLabel(row)}`} className="flex flex-col gap-2 p-4 text-small">
        <div className="flex items-start justify-between gap-2">
          <div className="min-w-0">
            <PONumber row={row} />
            <div className="text-caption text-ink-400">{row.Currency}</div>
          </div>
          <div className="flex shrink-0 items-center gap-1">
            <StateBadge state={row.State} />
            {isAdmin && <PurchaseOrderRowMenu label={rowLabel(row)} onDelete={() => onDelete(row)} />}
          </div>
        </div>
        <div className="text-ink-800">{customerCell(row)}</div>
        <div>
          <span className="font-medium text-ink-800 tnum">{quotation.text}</span>
          <span className="text-caption text-ink-500"> · {quotation.caption}</span>
        </div>
        <div className="flex flex-wrap items-center gap-2">
          <SourceMissingChip row={row} />
          <span className="text-caption text-ink-500 tnum">Received {formatListDate(row.ReceivedDate)}</span>
        </div>
        <OpenButton {...props} wide />
      </article>
    </li>
  );
}

