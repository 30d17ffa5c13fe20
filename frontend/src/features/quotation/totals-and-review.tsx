// The live totals while typing (the page's own estimate) and the review of the host's
// prepared figures in three views of one calculation.
import type { ReactNode } from 'react';
import type { backend } from '../../bindings/models';
import { Badge, Card, cx, type BadgeTone } from '../../components';
import { formatMoney, withCurrencySymbol, type CurrencyRow } from '../../lib/money';
import { baseCurrency } from './currency';
import type { EditorItem } from './editor-model';
import { MINUS, computeLiveTotals, signedMoney } from './line-math';
import { taxRateLabel } from './tax';

interface RowProps {
  label: ReactNode;
  value: ReactNode;
  strong?: boolean;
  tone?: 'danger';
  size?: 'large';
  /** Makes the row a place a refused prepare can bring the focus to. */
  id?: string;
}

function Row({ label, value, strong, tone, size, id }: RowProps) {
  return (
    <div
      id={id}
      tabIndex={id === undefined ? undefined : -1}
      className={cx('flex items-baseline justify-between gap-3', size === 'large' ? 'py-1' : 'py-0.5', id !== undefined && 'rounded-md focus:ring-2')}
    >
      <span className={cx('text-small', strong ? 'font-medium text-ink-900' : 'text-ink-500', tone === 'danger' && 'text-danger-600')}>{label}</span>
      <span
        className={cx(
          'tnum',
          size === 'large' ? 'text-title font-semibold text-ink-950' : 'text-small',
          strong ? 'font-semibold text-ink-900' : 'text-ink-800',
          tone === 'danger' && 'text-danger-600',
        )}
      >
        {value}
      </span>
    </div>
  );
}

export interface QuotationTotalsPanelProps {
  items: readonly EditorItem[];
  discountPercent: number;
  taxZone: string;
  taxType: string;
  serviceCategory: string;
  currency?: CurrencyRow;
}

export function QuotationTotalsPanel({ items, discountPercent, taxZone, taxType, serviceCategory, currency = baseCurrency }: QuotationTotalsPanelProps) {
  const t = computeLiveTotals({ items, discountPercent, taxZone, taxType, serviceCategory });
  const money = (v: bigint) => formatMoney(currency, v);
  const negative = (v: bigint) => MINUS + formatMoney(currency, v);
  const ftzGoods = taxZone !== 'NonFTZ' && taxType === 'Goods';
  return (
    <Card className="p-5" data-tutorial="quotation-totals">
      <div className="mb-3 flex items-baseline justify-between">
        <h2 className="text-small font-semibold uppercase tracking-[0.14em] text-ink-500">Summary</h2>
        <span className="text-caption text-ink-400 tnum">
          {items.length} {items.length === 1 ? 'line' : 'lines'}
        </span>
      </div>
      <Row label="Unit subtotal" value={money(t.cost)} />
      <Row label={t.hasMarginedLine ? 'Customer subtotal' : 'Subtotal'} value={money(t.sell)} />
      {/* The whole-quotation discount has no field of its own (it comes with a pasted copy, a
          draft or a revision), so a refusal of it brings the focus to this row. */}
      {discountPercent > 0 && <Row id="quotation-discount" label={`Discount ${discountPercent}%`} value={negative(t.discount)} />}
      {t.ppn > 0n && <Row label="PPN 11%" value={money(t.ppn)} />}
      <div className="mt-2 border-t border-rule pt-2">
        <Row label="Grand total" value={money(t.customerGrand)} strong size="large" />
        <p className="text-caption text-ink-400">Customer-facing amount{t.ppn > 0n ? ', including PPN' : ', no tax added'}</p>
      </div>
      <div className="mt-4 rounded-lg border border-internal-200 bg-internal-50 px-3 py-2.5">
        <div className="mb-1 flex items-center justify-between gap-2">
          <Badge tone="internal">Internal only</Badge>
          <span className="text-caption text-internal-700">{ftzGoods ? 'FTZ · 0% tax' : 'Tax · ' + taxRateLabel(taxZone, taxType, serviceCategory)}</span>
        </div>
        {t.pph22 > 0n && <Row label="PPH22 (internal)" value={negative(t.pph22)} />}
        {t.ppn > 0n && <Row label="PPN collected" value={negative(t.ppn)} />}
        <Row label="Nett after Tax" value={money(t.grandAfterTax)} />
        {t.nettProfit < 0n ? (
          <Row label="Nett loss" value={signedMoney(currency, t.nettProfit)} strong tone="danger" />
        ) : (
          <Row label="Nett profit" value={money(t.nettProfit)} strong />
        )}
      </div>
    </Card>
  );
}

// ---------- Review ----------

function StageCard({ step, title, text, badge, tone, children }: { step: string; title: string; text: string; badge: string; tone: BadgeTone; children: ReactNode }) {
  return (
    <Card className="p-5">
      <div className="mb-3 flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <div className="text-micro font-medium uppercase text-ink-400">{step}</div>
          <h3 className="text-lead font-semibold text-ink-900">{title}</h3>
          <p className="mt-0.5 max-w-[760px] text-small text-ink-500">{text}</p>
        </div>
        <Badge tone={tone}>{badge}</Badge>
      </div>
      {children}
    </Card>
  );
}

const th = 'border-b border-rule px-2 py-1.5 text-left text-micro font-medium uppercase text-ink-500';
const td = 'border-b border-rule px-2 py-1.5 align-top text-small text-ink-800';

export interface QuotationReviewProps {
  customer: backend.CustomerPreview;
  internal: backend.InternalBreakdown;
  quotationHTML: string;
  currency?: CurrencyRow;
}

export function QuotationReview({ customer, internal, quotationHTML, currency = baseCurrency }: QuotationReviewProps) {
  const sym = (text: string | undefined) => withCurrencySymbol(currency, text ?? '');
  const frameHeight = Math.max(420, Math.min(820, Math.round(window.innerHeight * 0.72)));
  return (
    <section className="mt-6 flex flex-col gap-4">
      <div className="flex items-center gap-3">
        <h2 className="text-caption font-medium uppercase tracking-[0.14em] text-ink-500">Review before export</h2>
        <div aria-hidden="true" className="h-px flex-1 bg-rule" />
        <span className="text-caption text-ink-500">Three views, one calculation</span>
      </div>

      <StageCard
        step="01 — Initial preview"
        title="Original prices before margin"
        text="The unit price input used to build this quotation. No profit margin and no tax are included here."
        badge="Reference"
        tone="neutral"
      >
        <div className="overflow-x-auto">
          <table className="w-full border-collapse">
            <thead>
              <tr>
                <th className={th}>No</th>
                <th className={th}>Description</th>
                <th className={th}>Qty</th>
                <th className={cx(th, 'text-right')}>Unit before margin</th>
                <th className={cx(th, 'text-right')}>Total before margin</th>
              </tr>
            </thead>
            <tbody>
              {(customer.Items ?? []).map((item, i) => (
                <tr key={i}>
                  <td className={cx(td, 'tnum')}>{item.No}</td>
                  <td className={cx(td, 'whitespace-pre-line')}>{item.Description}</td>
                  <td className={cx(td, 'tnum')}>
                    {item.Qty} {item.UoM}
                  </td>
                  <td className={cx(td, 'text-right tnum')}>{sym(item.DisplayOriginalUnitPrice)}</td>
                  <td className={cx(td, 'text-right tnum')}>{sym(item.DisplayOriginalTotal)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <div className="mt-2 flex justify-end">
          <div className="w-full max-w-[320px]">
            <Row label="Cost total (undiscounted)" value={sym(internal.DisplayOriginalGrand)} strong />
          </div>
        </div>
      </StageCard>

      <StageCard
        step="02 — Internal breakdown"
        title="Margin and tax calculation"
        text="Margin is applied per unit. PPN (non-FTZ goods only) joins the customer quotation and is never profit; PPH22 stays internal and is never allocated to individual lines."
        badge="Internal only — never exported"
        tone="internal"
      >
        <div className="overflow-x-auto">
          <table className="w-full border-collapse">
            <thead>
              <tr>
                <th className={th}>No</th>
                <th className={th}>Description</th>
                <th className={th}>Qty</th>
                <th className={cx(th, 'text-right')}>Unit after margin</th>
                <th className={cx(th, 'text-right')}>Total after margin</th>
              </tr>
            </thead>
            <tbody>
              {(internal.Items ?? []).flatMap((item, i) => {
                const parts = item.SubItems ?? [];
                const rows = [
                  <tr key={`i${i}`}>
                    <td className={cx(td, 'tnum')}>{item.No}</td>
                    <td className={cx(td, 'whitespace-pre-line')}>
                      {item.Description}
                      {parts.length > 0 && (
                        <div className="text-caption text-ink-500">
                          {item.DisplayMarginBlended} overall margin
                        </div>
                      )}
                    </td>
                    <td className={cx(td, 'tnum')}>{item.Qty}</td>
                    <td className={cx(td, 'text-right tnum')}>
                      {sym(item.DisplayMarginalizedUnit)}
                      {item.DiscountEnabled && (
                        <div className="text-caption text-ink-500">
                          {MINUS}
                          {item.DiscountPercent}% off · was {formatMoney(currency, item.ListUnitPrice ?? 0)}
                        </div>
                      )}
                      {parts.length === 0 && (
                        <div className="text-caption text-ink-500">
                          {item.MarginEnabled ? `+${item.MarginPercent}% · +${sym(item.DisplayMarginAmount)}` : 'No margin'}
                        </div>
                      )}
                    </td>
                    <td className={cx(td, 'text-right tnum')}>{sym(item.DisplayMarginalizedTotal)}</td>
                  </tr>,
                ];
                parts.forEach((p, j) =>
                  rows.push(
                    <tr key={`i${i}s${j}`} className="text-caption">
                      <td className={cx(td, 'pl-4 text-caption tnum text-ink-500')}>{p.SubNo}</td>
                      <td className={cx(td, 'text-caption')}>
                        {p.Description}
                        {(p.Details ?? []).map((d, k) => (
                          <div key={k} className="text-ink-500">— {d}</div>
                        ))}
                      </td>
                      <td className={cx(td, 'text-caption tnum')}>
                        {p.Qty} {p.UoM}
                      </td>
                      <td className={cx(td, 'text-right text-caption tnum')}>
                        {sym(p.DisplayMarginalizedUnit)}
                        {p.DiscountEnabled && ` ${MINUS}${p.DiscountPercent}% off`}
                        <div className="text-ink-500">{p.MarginEnabled ? `+${p.MarginPercent}%` : 'cost'}</div>
                      </td>
                      <td className={cx(td, 'text-right text-caption tnum')}>{sym(p.DisplayMarginalizedTotal)}</td>
                    </tr>,
                  ),
                );
                return rows;
              })}
            </tbody>
          </table>
        </div>
        <div className="mt-3 grid gap-3 md:grid-cols-2">
          <div className="rounded-lg border border-rule bg-paper-subtle px-4 py-3">
            <h4 className="mb-1 text-small font-semibold text-ink-900">Marginalized total</h4>
            <Row label="Customer subtotal" value={sym(internal.DisplayMarginalizedSubtotal)} />
            {(internal.MarginalizedDiscount ?? 0) > 0 && (
              <Row label={`Discount ${customer.DiscountPercent}% (on the price)`} value={MINUS + sym(internal.DisplayMarginalizedDiscount)} />
            )}
            <Row label="Grand total before tax" value={sym(internal.DisplayMarginalizedGrand)} strong />
            {(internal.PpnAmount ?? 0) > 0 && <Row label="PPN 11% (on the quotation)" value={'+' + sym(internal.DisplayPpn)} />}
            {(internal.TaxAmount ?? 0) > 0 && <Row label={`Services tax, internal — ${internal.TaxLabel}`} value={MINUS + sym(internal.DisplayTax)} />}
            <Row label="Grand total after tax" value={sym(internal.DisplayMarginalizedAfterTax)} strong />
          </div>
          <div className="rounded-lg border border-internal-200 bg-internal-50 px-4 py-3">
            <h4 className="mb-1 text-small font-semibold text-internal-800">Profit record</h4>
            <Row label="Cost total (undiscounted)" value={sym(internal.DisplayOriginalGrand)} />
            <Row label="Profit before PPH22" value={sym(internal.DisplayProfit)} />
            <div className="mt-1 rounded-md bg-white px-2 py-1.5">
              <Row label="Nett profit after tax" value={sym(internal.DisplayNett)} strong />
              <p className="text-caption text-ink-500">
                Sell total after discount minus cost, less PPH22. PPN is collected for the state and is not profit.
              </p>
            </div>
          </div>
        </div>
      </StageCard>

      <StageCard
        step="03 — Quotation preview"
        title="Customer-facing quotation"
        text="The exact template used for the exported PDF: marginalized prices before tax, with all internal calculations hidden."
        badge="Ready to export"
        tone="success"
      >
        <iframe
          title="Customer-facing quotation preview"
          sandbox=""
          srcDoc={quotationHTML}
          style={{ height: frameHeight }}
          className="w-full rounded-lg border border-rule bg-white"
        />
      </StageCard>
    </section>
  );
}
