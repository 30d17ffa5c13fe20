// The review of every difference against a new source, between a source repair and its
// write. It calls no service; its owner writes.
import { Badge, Button, Card, Notice } from '../../../components';
import { formatMoney } from '../../../lib/money';
import { evaluateReview } from '../comparison';
import { EditorCard, PurchaseOrderTotalsCard } from './editor-cards';
import { CheckRow, ReviewDifferenceChooser, ReviewSummaryBar, plural } from './review-parts';
import { ReviewLineMatches } from './review-line-matches';
import type { PurchaseOrderReviewStepProps } from './review-step-props';


export function PurchaseOrderReviewStep(props: PurchaseOrderReviewStepProps) {
  const { state, source, currency, quoteNumber, decisions, acknowledgedMissing, acknowledgedExtra } = props;
  const evaluation = evaluateReview(state, source, currency, decisions, acknowledgedMissing, acknowledgedExtra);
  const { comparison } = evaluation;
  const sameCurrency = state.currency === source.Currency;
  const grand = evaluation.totals?.grandTotalMinor ?? null;

  return (
    <div className="flex flex-col gap-4">
      <Card className="p-5">
        <div className="flex flex-wrap items-center gap-2">
          <h1 className="text-title font-semibold text-ink-900">Review differences against the new source</h1>
          <Badge tone="accent">Source repair</Badge>
        </div>
        <p className="mt-1 text-caption text-ink-500 tnum">{`${quoteNumber} · revision ${source.RevisionNumber}`}</p>
        <p className="mt-2 text-small text-ink-700">
          Repairing the link moves this saved purchase order to another issued revision. Its current values are the starting point; every value that differs needs an
          explicit choice before the repair can be saved.
        </p>
      </Card>

      {sameCurrency ? (
        <Notice tone="info">
          {`The purchase order is kept in ${state.currency}, the currency of quotation ${quoteNumber} revision ${source.RevisionNumber}. Amounts are compared only inside that currency; Kivo does not convert between currencies.`}
        </Notice>
      ) : (
        <Notice tone="danger">
          <p>{`This purchase order is in ${state.currency.toUpperCase()}; quotation ${quoteNumber} revision ${source.RevisionNumber} is in ${source.Currency.toUpperCase()}.`}</p>
          <p>Amounts in different currencies are never compared or converted.</p>
        </Notice>
      )}

      <ReviewSummaryBar differences={comparison.differences.length} missing={comparison.missing.length} extra={comparison.extraLineNumbers.length} />

      <EditorCard title="Differing values" hint={plural(comparison.differences.length, 'difference', 'differences')}>
        {comparison.differences.length === 0 ? (
          <p className="text-small text-ink-700">Every compared value matches the quotation revision.</p>
        ) : (
          <div className="flex flex-col gap-3">
            {comparison.differences.map((d) => (
              <ReviewDifferenceChooser
                key={d.key}
                label={d.label}
                poValue={d.poValue}
                quotationValue={d.sourceValue}
                choice={decisions[d.key]}
                money={d.key.endsWith(':unitPrice')}
                onChoose={(side) => props.onDecision(d.key, side)}
              />
            ))}
          </div>
        )}
        <p className="mt-3 text-caption text-ink-500">
          Choose a side for each difference. Use Quotation takes the quotation's value when you continue; Use PO entry keeps what you entered.
        </p>
        <p className="mt-1 text-caption text-ink-500">Back without repairing leaves the saved purchase order and its source link unchanged.</p>
      </EditorCard>

      <ReviewLineMatches step={props} evaluation={evaluation} />

      {comparison.duplicateLineNumbers.length > 0 && (
        <Notice tone="danger">
          {`Lines ${comparison.duplicateLineNumbers.join(', ')} match the same quotation line. Correct one of the matches before saving.`}
        </Notice>
      )}

      <PurchaseOrderTotalsCard
        totals={evaluation.totals}
        currency={currency}
        ppnBps={state.ppnBps}
        printedTotals={{
          subtotalMinor: source.PrintedSubtotalMinor,
          discountMinor: source.PrintedDiscountMinor,
          ppnMinor: source.PrintedPpnMinor,
          grandTotalMinor: source.PrintedGrandTotalMinor,
        }}
        sourceRevision={source.RevisionNumber}
      />

      <EditorCard title="Totals check" hint="Reference only">
        <dl className="flex flex-col gap-1 text-small">
          <CheckRow label="Quotation printed total" value={formatMoney(currency, source.PrintedGrandTotalMinor ?? 0)} />
          <CheckRow label="This purchase order" value={grand === null ? '—' : formatMoney(currency, grand)} />
          <CheckRow
            label="Difference to the printed document"
            value={evaluation.printedDifferenceMinor === null ? '—' : formatMoney(currency, evaluation.printedDifferenceMinor)}
          />
        </dl>
        <p className="mt-3 text-caption text-ink-500">
          The saved total is calculated from this purchase order's own lines, row discounts and PPN. The quotation's printed total stays here as document
          evidence, not as a target: an accepted price difference or an extra line is explained by the choices above and the acknowledgements. The whole-order
          discount and signed adjustment are retired, so the PO never invents a figure to force the printed total.
        </p>
      </EditorCard>

      {evaluation.blockers.length > 0 && (
        <Notice tone="danger">
          <p className="font-medium">Resolve before saving:</p>
          <ul className="mt-1 list-disc pl-5">
            {evaluation.blockers.map((b, i) => (
              <li key={i}>{b}</li>
            ))}
          </ul>
        </Notice>
      )}

      <div className="flex flex-wrap justify-end gap-2">
        <Button size="sm" onClick={props.onBack}>
          Back without repairing
        </Button>
        <Button size="sm" variant="primary" disabled={!evaluation.canContinue} onClick={props.onContinue}>
          Continue to repair
        </Button>
      </div>
    </div>
  );
}
