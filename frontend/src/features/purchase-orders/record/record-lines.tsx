// The saved record's lines and its plain totals, as the order stored them.
import type { backend } from '../../../bindings/models';
import { Card, SectionHeader } from '../../../components';
import { formatMoney, type CurrencyRow } from '../../../lib/money';
import type { PurchaseOrderEditorLine } from '../editor/editor-state';
import { groupRecordLines, lineMatchLabel, lineNetMinor, recordGroupTitle } from './saved-record';
import type { SavedTotalsArgs } from './use-saved-record';

export function PlainTotals({ totals, currency, ppnBps }: SavedTotalsArgs) {
  const money = (value: bigint | null) => (value === null ? 'Above the exact display range' : formatMoney(currency, Number(value)));
  const rows: [string, string][] = [
    ['Line totals', money(totals.grossMinor)],
    ...(totals.rowDiscountMinor === null || totals.rowDiscountMinor > 0n ? [['Row discounts', totals.rowDiscountMinor === null ? money(null) : `-${money(totals.rowDiscountMinor)}`] as [string, string]] : []),
    ['Subtotal', money(totals.subtotalMinor)],
    [`PPN (${(ppnBps / 100).toLocaleString('id-ID', { maximumFractionDigits: 2 })}%)`, money(totals.ppnMinor)],
    ['Grand total', money(totals.grandTotalMinor)],
  ];
  return (
    <Card className="p-5" data-tutorial="po-totals">
      <SectionHeader title="Totals" />
      <dl className="flex flex-col gap-1 text-small">
        {rows.map(([label, value]) => (
          <div key={label} className="flex justify-between gap-3">
            <dt className="text-ink-600">{label}</dt>
            <dd className="tnum text-ink-900">{value}</dd>
          </div>
        ))}
      </dl>
    </Card>
  );
}

function discountCell(line: PurchaseOrderEditorLine): string {
  return line.discountEnabled ? `${line.discountPercent}%` : '—';
}

export function RecordLines({ order, lines, currency, wide }: { order: backend.PurchaseOrderDTO; lines: PurchaseOrderEditorLine[]; currency: CurrencyRow; wide: boolean }) {
  const groups = groupRecordLines(lines);
  const money = (minor: number) => formatMoney(currency, minor);
  const groupTotal = (g: ReturnType<typeof groupRecordLines>[number]) => g.lines.reduce((sum, { index }) => sum + lineNetMinor(order, index), 0);

  if (!wide) {
    return (
      <ol className="flex flex-col gap-2" aria-label="Saved purchase order lines">
        {groups.map((group, gi) => {
          const n = gi + 1;
          if (group.groupKey === '') {
            const { line, index } = group.lines[0];
            return (
              <li key={group.key} className="rounded-lg border border-rule bg-white px-3 py-2.5 text-small">
                <RecordLineDetails line={line} label={`Line ${n} · ${lineMatchLabel(line)}`} total={money(lineNetMinor(order, index))} />
              </li>
            );
          }
          const count = group.lines.length;
          return (
            <li key={group.key} className="rounded-lg border border-rule bg-white px-3 py-2.5 text-small">
              <div className="flex justify-between gap-2">
                <p className="font-medium text-ink-900">{recordGroupTitle(group)}</p>
                <p className="tnum text-ink-900">{money(groupTotal(group))}</p>
              </div>
              <p className="text-caption text-ink-500">
                Line {n} · {count} {count === 1 ? 'sub-item' : 'sub-items'}
              </p>
              <ol className="mt-2 flex flex-col gap-2 pl-4">
                {group.lines.map(({ line, index }, li) => (
                  <li key={line.key}>
                    <RecordLineDetails line={line} label={`Line ${n}.${li + 1} · ${lineMatchLabel(line)}`} total={money(lineNetMinor(order, index))} />
                  </li>
                ))}
              </ol>
            </li>
          );
        })}
      </ol>
    );
  }

  return (
    <div className="overflow-x-auto">
      <table className="w-full border-collapse text-small">
        <caption className="sr-only">Saved purchase order lines</caption>
        <thead>
          <tr className="text-left text-caption text-ink-500">
            {['Line', 'Description', 'Match', 'Quantity', 'Unit price', 'Discount', 'Line total'].map((h) => (
              <th key={h} scope="col" className="px-2 py-1.5 font-medium">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {groups.flatMap((group, gi) => {
            const n = gi + 1;
            if (group.groupKey === '') {
              const { line, index } = group.lines[0];
              return [<LineRow key={group.key} number={String(n)} line={line} total={money(lineNetMinor(order, index))} />];
            }
            const first = group.lines[0].line.quotationItemNo;
            return [
              <tr key={group.key} className="border-t border-rule align-top">
                <td className="px-2 py-1.5 tnum">{n}</td>
                <td className="px-2 py-1.5 font-medium text-ink-900">
                  {recordGroupTitle(group)}{' '}
                  <span className="text-caption text-ink-500">
                    {group.lines.length} {group.lines.length === 1 ? 'sub-item' : 'sub-items'}
                  </span>
                </td>
                <td className="px-2 py-1.5">{first === null || first === undefined ? 'Split line' : `Quotation ${first}`}</td>
                <td className="px-2 py-1.5">—</td>
                <td className="px-2 py-1.5">—</td>
                <td className="px-2 py-1.5">—</td>
                <td className="px-2 py-1.5 tnum">{money(groupTotal(group))}</td>
              </tr>,
              ...group.lines.map(({ line, index }, li) => (
                <LineRow key={`${group.key}-${line.key}`} number={`${n}.${li + 1}`} line={line} total={money(lineNetMinor(order, index))} indented />
              )),
            ];
          })}
        </tbody>
      </table>
    </div>
  );
}

function LineRow({ number, line, total, indented = false }: { number: string; line: PurchaseOrderEditorLine; total: string; indented?: boolean }) {
  return (
    <tr className="border-t border-rule align-top">
      <td className={indented ? 'pl-6 py-1.5 tnum' : 'px-2 py-1.5 tnum'}>{number}</td>
      <td className="px-2 py-1.5">
        <span className="text-ink-900">{line.description || '—'}</span>
        {line.descriptionLines.map((text, i) => (
          <span key={i} className="block text-caption text-ink-500">
            — {text || '—'}
          </span>
        ))}
      </td>
      <td className="px-2 py-1.5">{lineMatchLabel(line)}</td>
      <td className="px-2 py-1.5 tnum">
        {line.quantity} {line.uom}
      </td>
      <td className="px-2 py-1.5 tnum">{line.unitPrice}</td>
      <td className="px-2 py-1.5 tnum">{discountCell(line)}</td>
      <td className="px-2 py-1.5 tnum">{total}</td>
    </tr>
  );
}

function RecordLineDetails({ line, label, total }: { line: PurchaseOrderEditorLine; label: string; total: string }) {
  return (
    <>
      <div className="flex justify-between gap-2">
        <p className="font-medium text-ink-900">{line.description || '—'}</p>
        <p className="tnum text-ink-900">{total}</p>
      </div>
      <p className="text-caption text-ink-500">{label}</p>
      {line.descriptionLines.map((text, i) => (
        <p key={i} className="text-caption text-ink-500">
          — {text || '—'}
        </p>
      ))}
      <dl className="mt-1 grid grid-cols-3 gap-2 text-caption">
        <div>
          <dt className="text-ink-500">Quantity</dt>
          <dd className="tnum text-ink-900">
            {line.quantity} {line.uom}
          </dd>
        </div>
        <div>
          <dt className="text-ink-500">Unit price</dt>
          <dd className="tnum text-ink-900">{line.unitPrice}</dd>
        </div>
        <div>
          <dt className="text-ink-500">Discount</dt>
          <dd className="tnum text-ink-900">{discountCell(line)}</dd>
        </div>
      </dl>
    </>
  );
}
