// Cards shared by the editor, the Final Save screens and the saved record: the totals
// with the quotation's printed figures beside them, and the linked source.
import { useId, useState, type ReactNode } from 'react';
import { Badge, Button, Card, SectionHeader, cx } from '../../../components';
import { formatMoney, type CurrencyRow } from '../../../lib/money';
import type { PrintedTotals, SourceState } from './editor-state';
import { ppnRowLabel } from './editor-lines';
import { maxExactAmount } from '../numbers';
import type { PurchaseOrderTotals } from '../totals';

export function EditorCard({
  title,
  hint,
  tutorial,
  className,
  children,
}: {
  title: ReactNode;
  hint?: ReactNode;
  tutorial?: string;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <Card data-tutorial={tutorial} className={cx('p-5', className)}>
      <SectionHeader title={title} />
      {hint !== undefined && hint !== null && hint !== '' && <p className="-mt-1 mb-3 text-caption text-ink-500">{hint}</p>}
      {children}
    </Card>
  );
}

const MAX = BigInt(maxExactAmount);

/** Amounts past 2^53−1 are not shown as figures: the page cannot print them exactly. */
function exactAmount(value: bigint | number | null | undefined): bigint | null {
  if (value === null || value === undefined) return null;
  const v = typeof value === 'bigint' ? value : Number.isSafeInteger(value) ? BigInt(value) : null;
  if (v === null || v < -MAX || v > MAX) return null;
  return v;
}

function amountText(currency: CurrencyRow, value: bigint | number | null | undefined, negative = false): string {
  const v = exactAmount(value);
  if (v === null) return 'Above the exact display range';
  return formatMoney(currency, negative ? -v : v);
}

function Row({ label, value, note, muted, strong }: { label: string; value: string; note?: string; muted?: boolean; strong?: boolean }) {
  return (
    <div className={cx('flex items-baseline justify-between gap-3 py-1', strong && 'border-t border-rule pt-2')}>
      <dt className={cx('text-small', muted ? 'text-ink-500' : 'text-ink-700', strong && 'font-semibold text-ink-900')}>
        {label}
        {note && <span className="text-caption text-ink-400">{` ${note}`}</span>}
      </dt>
      <dd className={cx('text-right tnum', muted ? 'text-small text-ink-500' : 'text-small text-ink-900', strong && 'text-body font-semibold')}>{value}</dd>
    </div>
  );
}

export interface PurchaseOrderTotalsCardProps {
  totals: PurchaseOrderTotals | null;
  currency: CurrencyRow;
  ppnBps: number;
  printedTotals: PrintedTotals;
  sourceRevision: number;
  printedTotalsKnown?: boolean;
}

const safeNonNegative = (n: number) => Number.isSafeInteger(n) && n >= 0;

export function PurchaseOrderTotalsCard({ totals, currency, ppnBps, printedTotals, sourceRevision, printedTotalsKnown = true }: PurchaseOrderTotalsCardProps) {
  const p = printedTotals;
  const printedReadable = [p.subtotalMinor, p.discountMinor, p.ppnMinor, p.grandTotalMinor].every(safeNonNegative);
  const discounts = totals === null ? null : exactAmount(totals.rowDiscountMinor);
  return (
    <EditorCard title="Totals" hint="Calculated from the entered lines" tutorial="po-totals">
      {totals === null ? (
        <p role="status" className="text-small text-ink-500">
          Calculation pending. Fix the highlighted field to see the totals.
        </p>
      ) : (
        <dl>
          <Row label="Line totals" value={amountText(currency, totals.grossMinor)} />
          {(discounts === null || discounts > 0n) && <Row label="Row discounts" value={amountText(currency, totals.rowDiscountMinor, true)} muted />}
          <Row label="Subtotal" value={amountText(currency, totals.subtotalMinor)} />
          {ppnBps > 0 && <Row label={ppnRowLabel(ppnBps)} note="Charged on top" value={amountText(currency, totals.ppnMinor)} />}
          <Row label="Grand total" value={amountText(currency, totals.grandTotalMinor)} strong />
        </dl>
      )}
      <div className="mt-4 border-t border-rule pt-3">
        {printedTotalsKnown ? (
          <>
            <h3 className="text-caption font-medium text-ink-700">{`Printed on quotation revision ${sourceRevision}`}</h3>
            {printedReadable ? (
              <dl className="mt-1">
                <Row label="Printed subtotal" value={formatMoney(currency, p.subtotalMinor)} muted />
                {p.discountMinor > 0 && <Row label="Printed discount" value={formatMoney(currency, -p.discountMinor)} muted />}
                {p.ppnMinor > 0 && <Row label="Printed PPN" value={formatMoney(currency, p.ppnMinor)} muted />}
                <Row label="Printed grand total" value={formatMoney(currency, p.grandTotalMinor)} muted />
              </dl>
            ) : (
              <p className="mt-1 text-small text-ink-500">Printed totals unavailable.</p>
            )}
            <p className="mt-2 text-caption text-ink-500">
              Source-document evidence, kept as printed. Quotation values appear inline in the editor; Final Save confirms the entered values.
            </p>
          </>
        ) : (
          <>
            <h3 className="text-caption font-medium text-ink-700">Printed totals</h3>
            <p className="mt-1 text-caption text-ink-500">
              Available after a quotation revision is linked. This draft has no source document to compare against yet.
            </p>
          </>
        )}
      </div>
    </EditorCard>
  );
}

export interface PurchaseOrderSourceCardProps {
  sourceState: SourceState;
  quoteNumber: string;
  sourceRevision: number;
  correcting: boolean;
  onChooseSource?: () => void;
  compact?: boolean;
}

export const linkHint = 'Linking a quotation is the next step; your entries are kept.';

// The hint is the page's own rather than a native title: a title's tooltip stays where it was drawn
// until the pointer moves, on top of the picker the click has just opened.
function LinkButton({ onChooseSource, full }: { onChooseSource?: () => void; full?: boolean }) {
  const [hint, setHint] = useState(false);
  const hintId = useId();
  return (
    <span
      className={cx('relative mt-3', full ? 'block' : 'inline-flex')}
      onPointerEnter={() => setHint(true)}
      onPointerLeave={() => setHint(false)}
    >
      <Button
        variant="primary"
        size="sm"
        aria-label="Link a Quotation"
        aria-describedby={hintId}
        data-tutorial="po-link-button"
        disabled={!onChooseSource}
        onFocus={() => setHint(true)}
        onBlur={() => setHint(false)}
        onKeyDown={(e) => e.key === 'Escape' && setHint(false)}
        onClick={() => {
          setHint(false);
          onChooseSource?.();
        }}
        className={full ? 'w-full' : undefined}
      >
        Link a Quotation
      </Button>
      <span
        id={hintId}
        role="tooltip"
        hidden={!hint}
        className="pointer-events-none absolute left-0 top-full z-40 mt-1 w-[240px] rounded-md bg-ink-900 px-2 py-1 text-caption text-white shadow-pop"
      >
        {linkHint}
      </span>
    </span>
  );
}

export function PurchaseOrderSourceCard({ sourceState, quoteNumber, sourceRevision, correcting, onChooseSource, compact = false }: PurchaseOrderSourceCardProps) {
  if (correcting) return null;
  const former = sourceState === 'former';
  if (sourceState === 'live') {
    if (compact) {
      return (
        <Card data-tutorial="po-linked-source" className="p-4">
          <div className="flex items-center justify-between gap-2">
            <h3 className="text-caption font-medium uppercase tracking-[0.14em] text-ink-500">Linked source</h3>
            <Badge tone="success">Live</Badge>
          </div>
          <p className="mt-1 text-body font-semibold text-ink-900 tnum">{quoteNumber}</p>
          <p className="mt-1 text-caption text-ink-500">{`Revision ${sourceRevision}. Your values stay; quotation values appear beside each field.`}</p>
        </Card>
      );
    }
    return (
      <EditorCard title="Linked source" hint="A draft with a live source is not re-linked here">
        <p className="text-small text-ink-700">
          {`This draft follows quotation ${quoteNumber}, revision ${sourceRevision}. The customer, quote number, revision and printed totals come from that revision; the values entered here stay as they are.`}
        </p>
      </EditorCard>
    );
  }
  if (compact) {
    return (
      <Card data-tutorial="po-link" className="p-4">
        <p className="text-micro font-medium uppercase text-ink-500">Source quotation</p>
        <h3 className="mt-1 text-body font-semibold text-ink-900">Link a quotation</h3>
        <p className="mt-1 text-caption text-ink-500">
          {former
            ? 'The previous source was removed. Your values stay; link a replacement to compare inline.'
            : 'Every value you enter is kept. The quotation values appear beside your fields.'}
        </p>
        <LinkButton onChooseSource={onChooseSource} full />
      </Card>
    );
  }
  return (
    <EditorCard title="Link a Quotation" hint="Linking keeps every value you enter and shows the quotation values inline" tutorial="po-link">
      <p className="text-small text-ink-700">
        {former
          ? 'The quotation this draft followed was deleted. The values below are kept; link a replacement to compare its values inline.'
          : "This draft has no source yet. Enter the customer's order now; linking a quotation is the next step and will not replace these fields."}
      </p>
      <LinkButton onChooseSource={onChooseSource} />
    </EditorCard>
  );
}
