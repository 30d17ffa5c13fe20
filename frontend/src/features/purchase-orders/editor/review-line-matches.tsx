// The review's line matches: each purchase-order line with the quotation line it follows, and
// the quotation lines no purchase-order line follows.
import type { backend } from '../../../bindings/models';
import { Select } from '../../../components';
import { lineQuotationRef, sourceLineLabel, sourceLineOptionLabel, type ReviewEvaluation } from '../comparison';
import { EditorCard } from './editor-cards';
import { groupEditorLines, lineGroupTitle } from './editor-lines';
import type { PurchaseOrderEditorLine } from './editor-state';
import { AcknowledgedBadge, EmptyValueChip, ExtraLineAcknowledgement, MissingLineAcknowledgement, ReviewLineCard, plural } from './review-parts';
import type { PurchaseOrderReviewStepProps } from './review-step-props';

type SourceLine = backend.PurchaseOrderSourceLineDTO;

interface LineMatchesProps {
  step: PurchaseOrderReviewStepProps;
  evaluation: ReviewEvaluation;
}

export function ReviewLineMatches({ step: props, evaluation }: LineMatchesProps) {
  const { state, source, acknowledgedMissing, acknowledgedExtra } = props;
  const { comparison } = evaluation;
  const sourceLines = source.Lines ?? [];
  const byLabel = new Map<string, SourceLine>(sourceLines.map((l) => [sourceLineLabel(l), l]));
  const matchOptions = [
    { value: '', label: 'Extra line (no quotation match)' },
    ...sourceLines.map((l) => ({ value: sourceLineLabel(l), label: sourceLineOptionLabel(l) })),
  ];

  const lineCard = (line: PurchaseOrderEditorLine, number: string) => {
    const n = state.lines.indexOf(line) + 1;
    const ref = lineQuotationRef(line);
    const matched = ref === null ? undefined : byLabel.get(ref);
    const label = matched ? sourceLineLabel(matched) : null;
    const suggestion = comparison.suggestions.find((s) => s.lineNumber === n);
    const extra = !matched;
    return (
      <ReviewLineCard
        key={line.key}
        status={extra ? 'extra' : 'matched'}
        title={`Line ${number} — ${line.description.trim() !== '' ? line.description : '(no description)'}`}
        detail={extra ? 'Currently extra (no quotation match)' : `Currently quotation line ${label}`}
        po={`Line ${number} · ${line.uom}`}
        quotation={label === null ? <EmptyValueChip /> : `Quotation line ${label}`}
        note={
          <>
            {extra && acknowledgedExtra.includes(n) && <AcknowledgedBadge />}
            {suggestion && (
              <p className="mt-1">
                {`Suggested: quotation line ${sourceLineLabel(suggestion.source)}. `}
                <button
                  type="button"
                  aria-label={`Use suggested match for line ${n}`}
                  onClick={() => props.onMatchChange(line.key, suggestion.source)}
                  className="font-medium text-accent-700 underline"
                >
                  Use suggestion
                </button>
              </p>
            )}
          </>
        }
        actions={
          <>
            {extra && <ExtraLineAcknowledgement lineNumber={n} checked={acknowledgedExtra.includes(n)} onToggle={() => props.onToggleExtra(n)} />}
            <div className="flex min-w-0 flex-1 flex-col gap-1">
              <span className="text-caption font-medium text-ink-700">Quotation match</span>
              <Select
                value={label ?? ''}
                options={matchOptions}
                ariaLabel={`Line ${n} quotation match`}
                onChange={(value) => props.onMatchChange(line.key, value === '' ? null : (byLabel.get(String(value)) ?? null))}
              />
            </div>
          </>
        }
      />
    );
  };

  return (
    <EditorCard title="Line matches" hint="Matched by reference, not by position">
      <p className="mb-3 text-small text-ink-700">
        Every line keeps its customer line number. Correct any match that follows a different quotation line; a corrected match is saved on the purchase order
        line.
      </p>
      <div className="flex flex-col gap-3">
        {groupEditorLines(state.lines).map((group, gi) => {
          const number = gi + 1;
          if (group.groupKey === '') return lineCard(group.lines[0], String(number));
          return (
            <div key={group.key} className="rounded-lg border border-rule bg-paper-subtle p-3">
              <h3 className="text-small font-semibold text-ink-900">{lineGroupTitle(group)}</h3>
              <p className="mb-2 text-caption text-ink-500">
                {`Line ${number} · ${plural(group.lines.length, 'sub-item', 'sub-items')}. Each sub-item keeps its own match.`}
              </p>
              <div className="flex flex-col gap-2">{group.lines.map((line, i) => lineCard(line, `${number}.${i + 1}`))}</div>
            </div>
          );
        })}
        {comparison.missing.length > 0 && (
          <>
            <h3 className="text-small font-semibold text-ink-900">On the quotation, not on this purchase order</h3>
            {comparison.missing.map((missing) => {
              const label = sourceLineLabel(missing);
              const acknowledged = acknowledgedMissing.includes(label);
              return (
                <ReviewLineCard
                  key={label}
                  status="missing"
                  title={`Quotation line ${label} — ${missing.Description ? missing.Description : '(no description)'}`}
                  detail="On the quotation, not on this purchase order"
                  po={<EmptyValueChip />}
                  quotation={`Quotation line ${label} · ${missing.UoM}`}
                  note={acknowledged ? <AcknowledgedBadge /> : undefined}
                  actions={<MissingLineAcknowledgement label={label} checked={acknowledged} onToggle={() => props.onToggleMissing(label)} />}
                />
              );
            })}
          </>
        )}
      </div>
    </EditorCard>
  );
}
