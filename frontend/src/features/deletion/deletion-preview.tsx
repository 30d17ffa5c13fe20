// What a deletion would remove and keep, and the reason and typed number it needs.
import type { Dispatch } from 'react';
import type { backend } from '../../bindings/models';
import { Badge, Button, Card, cx, inputClass, Notice, SectionHeader } from '../../components';
import {
  deletionConsequences,
  deletionFieldErrors,
  deletionRecordFacts,
  deletionScopeTexts,
  reasonMaxLength,
  selectedDeletionScope,
  type DeletionAction,
  type DeletionState,
} from './deletion-state';
import { DeletionChallengeCard, FieldMessage } from './deletion-challenge';

export function DeletionPreviewBody({
  state,
  dispatch,
  onGenerateChallenge,
}: {
  state: DeletionState;
  dispatch: Dispatch<DeletionAction>;
  onGenerateChallenge: () => void;
}) {
  const preview = state.preview!;
  const submitting = state.phase === 'submitting';
  const scope = selectedDeletionScope(state);
  const errors = deletionFieldErrors(state);
  const consequences = deletionConsequences(state);
  const removes = scope?.Removes ?? [];
  const preserves = scope?.Preserves ?? [];

  return (
    <>
      <div>
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-display font-semibold tnum text-ink-900">{preview.DocumentNumber}</span>
          <span className="text-small text-ink-500">{preview.DocumentNumberLabel}</span>
          {preview.SourceMissing && <SourceMissingBadge />}
        </div>
        <p className="text-body text-ink-800">{preview.CustomerName}</p>
        <p className="text-caption text-ink-500">
          {'Quotation ' + preview.QuoteNumber + (preview.State ? ' · ' + preview.State : '')}
        </p>
      </div>

      {state.changes.length > 0 && (
        <Card className="border-danger-200 p-4" data-deletion-changed="">
          <SectionHeader title="The chain changed" hint="Nothing was deleted" />
          <p className="text-small text-ink-800">
            The documents moved after you confirmed them. Deletion stopped, and both confirmations must be repeated against
            the new chain.
          </p>
          <ul className="mt-2 flex flex-col gap-1 text-small text-ink-800">
            {state.changes.map((c, i) => (
              <li key={i}>
                <span className="font-medium">{c.Label}: </span>
                {(c.Before || '—') + ' → ' + (c.After || '—')}
              </li>
            ))}
          </ul>
          <Button className="mt-3" size="xs" onClick={() => dispatch({ type: 'changesReviewed' })}>
            Review the new chain
          </Button>
        </Card>
      )}

      <fieldset className="flex flex-col gap-2">
        <legend className="mb-2 text-caption font-medium uppercase tracking-[0.14em] text-ink-500">Scope</legend>
        {(preview.Scopes ?? []).map((entry) => {
          const value = entry.Scope === 'chain' ? 'chain' : 'record';
          const chosen = entry.Scope === state.scope;
          return (
            <label
              key={entry.Scope}
              className={cx(
                'flex items-start gap-3 rounded-lg border px-4 py-2.5',
                chosen ? 'border-accent-500' : 'border-rule',
                !entry.Available && 'opacity-60',
                entry.Available && !submitting && 'cursor-pointer',
              )}
            >
              <input
                type="radio"
                name="deletion-scope"
                className="mt-1"
                checked={chosen}
                disabled={!entry.Available || submitting}
                onChange={() => dispatch({ type: 'scopeChanged', scope: value })}
              />
              <span className="flex flex-col">
                <span className="text-body font-medium text-ink-900">{deletionScopeTexts[value].title}</span>
                <span className="text-small text-ink-500">
                  {entry.Available ? deletionScopeTexts[value].hint : entry.UnavailableReason}
                </span>
              </span>
            </label>
          );
        })}
      </fieldset>

      {scope?.Available && (
        <Card className="p-4">
          <SectionHeader title="Connected records" hint={`${removes.length} removed · ${preserves.length} kept`} />
          <ul className="flex flex-col">
            {removes.map((r, i) => (
              <DeletionRecordItem key={'r' + i} record={r} fate="removed" />
            ))}
            {preserves.map((r, i) => (
              <DeletionRecordItem key={'p' + i} record={r} fate="preserved" />
            ))}
          </ul>
        </Card>
      )}

      {consequences.length > 0 && (
        <ul className="list-disc flex flex-col gap-1 pl-5 text-small text-ink-800">
          {consequences.map((line, i) => (
            <li key={i}>{line}</li>
          ))}
        </ul>
      )}

      <div className="flex flex-col gap-1">
        <label htmlFor="deletion-reason" className="text-small font-medium text-ink-800">
          Reason
        </label>
        <textarea
          id="deletion-reason"
          aria-label="Deletion reason"
          aria-invalid={errors.reason ? true : undefined}
          aria-describedby={errors.reason ? 'deletion-reason-message' : undefined}
          className={cx(inputClass, 'min-h-16')}
          maxLength={reasonMaxLength}
          disabled={submitting}
          value={state.reason}
          onChange={(e) => dispatch({ type: 'reasonChanged', value: e.target.value })}
        />
        {errors.reason && <FieldMessage id="deletion-reason-message">{errors.reason}</FieldMessage>}
      </div>

      <div className="flex flex-col gap-1">
        <label htmlFor="deletion-typed-number" className="text-small text-ink-800">
          Type <strong className="font-semibold tnum">{preview.DocumentNumber}</strong> to confirm
        </label>
        <input
          id="deletion-typed-number"
          aria-label={'Type ' + preview.DocumentNumber + ' to confirm'}
          aria-invalid={errors.typedNumber ? true : undefined}
          aria-describedby={errors.typedNumber ? 'deletion-typed-number-message' : undefined}
          className={inputClass}
          autoComplete="off"
          spellCheck={false}
          disabled={submitting}
          value={state.typedNumber}
          onChange={(e) => dispatch({ type: 'typedNumberChanged', value: e.target.value })}
        />
        {errors.typedNumber && <FieldMessage id="deletion-typed-number-message">{errors.typedNumber}</FieldMessage>}
      </div>

      {scope?.RequiresChallenge && (
        <DeletionChallengeCard state={state} dispatch={dispatch} message={errors.challenge} onGenerate={onGenerateChallenge} />
      )}

      {state.error && <Notice tone="danger">{state.error}</Notice>}
      <Notice tone="info">{state.backupNotice}</Notice>
    </>
  );
}


function SourceMissingBadge() {
  return (
    <span className="inline-flex items-center rounded-full border border-danger-200 bg-danger-50 px-2 py-0.5 text-micro font-medium text-danger-700">
      Source missing
    </span>
  );
}

function DeletionRecordItem({ record, fate }: { record: backend.DeletionRecordDTO; fate: 'removed' | 'preserved' }) {
  const facts = deletionRecordFacts(record);
  return (
    <li className="flex items-start justify-between gap-3 border-t border-rule py-2 first:border-t-0">
      <div className="min-w-0">
        <p className="text-small font-medium text-ink-900">{record.Label}</p>
        {facts && <p className="text-caption text-ink-500">{facts}</p>}
      </div>
      {fate === 'removed' ? (
        <Badge tone="neutral">Removed</Badge>
      ) : (
        <Badge tone="success">{record.Type === 'purchase_order' ? 'Survives as Source missing' : 'Stays'}</Badge>
      )}
    </li>
  );
}

