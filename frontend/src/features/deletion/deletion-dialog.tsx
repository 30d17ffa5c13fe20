import { useCallback, useEffect, useReducer, useRef, type Dispatch } from 'react';
import type { backend } from '../../bindings/models';
import { ConfirmDeletion, CreateDeletionChallenge, PreviewDeletion } from '../../bindings/quotation';
import { Badge, Button, Card, cx, inputClass, Modal, Notice, SectionHeader } from '../../components';
import { errorText } from '../../lib/error-text';
import {
  buildDeletionChallengeInput,
  buildDeletionConfirmInput,
  canConfirmDeletion,
  deletionConsequences,
  deletionDialogTitle,
  deletionFallbackError,
  deletionFieldErrors,
  deletionInitialState,
  deletionReducer,
  deletionRecordFacts,
  deletionScopeTexts,
  formatJakartaTime,
  normalizeChallengeLetters,
  reasonMaxLength,
  selectedDeletionScope,
  type DeletionAction,
  type DeletionState,
  type DeletionTargetType,
} from './deletion-state';

export interface DeletionDialogProps {
  targetType: DeletionTargetType;
  targetId: number;
  /** Shown while the preview loads, such as "quotation 1501250001". */
  targetLabel: string;
  onClose: () => void;
  /** After a deletion, with the chain as it was confirmed; the caller closes the dialog. */
  onDeleted: (preview: backend.DeletionPreviewDTO | null) => void;
}

/** Guarded permanent deletion of one quotation or purchase order, alone or with its chain. */
export function DeletionDialog({ targetType, targetId, targetLabel, onClose, onDeleted }: DeletionDialogProps) {
  const [state, dispatch] = useReducer(deletionReducer, deletionInitialState);
  const stateRef = useRef(state);
  stateRef.current = state;
  const shown = useRef(true);
  const lastPreview = useRef<backend.DeletionPreviewDTO | null>(null);
  const onDeletedRef = useRef(onDeleted);
  onDeletedRef.current = onDeleted;

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  useEffect(() => {
    // A preview of an earlier target that answers late must not replace this one.
    let current = true;
    dispatch({ type: 'previewLoading' });
    PreviewDeletion({ TargetType: targetType, TargetID: targetId }).then(
      (preview) => {
        if (!current || !shown.current) return;
        lastPreview.current = preview;
        dispatch({ type: 'previewLoaded', preview });
      },
      (error) => {
        if (!current || !shown.current) return;
        dispatch({ type: 'previewFailed', message: errorText(error, deletionFallbackError) });
      },
    );
    return () => {
      current = false;
    };
  }, [targetType, targetId]);

  const chainChanged = useCallback((changed: backend.DeletionChangedDTO) => {
    if (changed.Preview) lastPreview.current = changed.Preview;
    dispatch({ type: 'chainChanged', changed });
  }, []);

  const generateChallenge = useCallback(async () => {
    const input = buildDeletionChallengeInput(stateRef.current);
    if (!input) return;
    dispatch({ type: 'challengeRequested' });
    try {
      const answer = await CreateDeletionChallenge(input);
      if (!shown.current) return;
      if (answer?.Changed) chainChanged(answer.Changed);
      else if (answer?.Challenge) dispatch({ type: 'challengeLoaded', challenge: answer.Challenge });
      else dispatch({ type: 'challengeRequestFailed', message: deletionFallbackError });
    } catch (error) {
      if (!shown.current) return;
      dispatch({ type: 'challengeRequestFailed', message: errorText(error, deletionFallbackError) });
    }
  }, [chainChanged]);

  const confirm = useCallback(async () => {
    if (!canConfirmDeletion(stateRef.current)) return;
    const input = buildDeletionConfirmInput(stateRef.current);
    // Marked at once so that a second press before the next render cannot send twice.
    stateRef.current = { ...stateRef.current, phase: 'submitting' };
    dispatch({ type: 'submitRequested' });
    try {
      const answer = await ConfirmDeletion(input);
      if (!shown.current) return;
      if (answer?.Changed) chainChanged(answer.Changed);
      else if (answer?.ChallengeProblem) dispatch({ type: 'challengeProblem', problem: answer.ChallengeProblem });
      else if (answer?.Outcome) {
        const preview = stateRef.current.preview ?? lastPreview.current;
        dispatch({ type: 'succeeded', outcome: answer.Outcome });
        onDeletedRef.current(preview);
      } else dispatch({ type: 'failed', message: 'The deletion did not complete.' });
    } catch (error) {
      if (!shown.current) return;
      dispatch({ type: 'failed', message: errorText(error, deletionFallbackError) });
    }
  }, [chainChanged]);

  return (
    <DeletionDialogView
      state={state}
      dispatch={dispatch}
      targetLabel={targetLabel}
      onClose={onClose}
      onGenerateChallenge={() => void generateChallenge()}
      onConfirm={() => void confirm()}
    />
  );
}

export interface DeletionDialogViewProps {
  state: DeletionState;
  dispatch: Dispatch<DeletionAction>;
  targetLabel: string;
  onClose: () => void;
  onGenerateChallenge: () => void;
  onConfirm: () => void;
}

const headingId = 'deletion-dialog-heading';

export function DeletionDialogView({ state, dispatch, targetLabel, onClose, onGenerateChallenge, onConfirm }: DeletionDialogViewProps) {
  const submitting = state.phase === 'submitting';
  const preview = state.preview;
  const title = deletionDialogTitle(preview);
  const scope = selectedDeletionScope(state);
  const needsChallenge = scope?.RequiresChallenge === true;
  const bodyRef = useRef<HTMLDivElement>(null);

  // The panel itself takes the focus, so that the dialog is announced by its name first.
  useEffect(() => {
    const panel = bodyRef.current?.closest<HTMLElement>('[role="dialog"]');
    panel?.focus();
  }, []);

  const close = () => {
    if (!submitting) onClose();
  };

  return (
    <Modal
      label={title}
      onBackdropClick={close}
      onEscape={close}
      className="flex max-h-[90vh] w-full max-w-[640px] flex-col rounded-xl bg-white shadow-pop"
    >
      <div ref={bodyRef} className="flex items-start justify-between gap-3 border-b border-rule px-6 py-3">
        <div className="min-w-0">
          <h2 id={headingId} className="text-title font-semibold text-ink-900">
            {title}
          </h2>
          <p className="text-small text-ink-500">Permanently deletes a record. Admin only.</p>
        </div>
        <Button variant="ghost" size="xs" disabled={submitting} onClick={onClose}>
          Close
        </Button>
      </div>

      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto scroll-thin px-6 py-3">
        {preview ? (
          <PreviewBody state={state} dispatch={dispatch} onGenerateChallenge={onGenerateChallenge} />
        ) : (
          <Notice tone="info">{state.error ?? 'Loading ' + targetLabel + '…'}</Notice>
        )}
      </div>

      <div className="flex flex-wrap items-center justify-between gap-3 border-t border-rule px-6 py-3">
        <span className="text-caption text-ink-500">
          {needsChallenge
            ? 'Reason, document number and the ten-letter challenge are required.'
            : 'Reason and the typed document number are required.'}
        </span>
        <div className="flex items-center gap-2">
          <Button disabled={submitting} onClick={onClose}>
            Cancel
          </Button>
          <Button
            variant="danger"
            aria-label="Delete permanently"
            disabled={submitting || !canConfirmDeletion(state)}
            onClick={onConfirm}
          >
            {submitting ? 'Deleting…' : 'Delete permanently'}
          </Button>
        </div>
      </div>
    </Modal>
  );
}

function PreviewBody({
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

function FieldMessage({ id, children }: { id: string; children: string }) {
  return (
    <p id={id} className="text-caption text-danger-700">
      {children}
    </p>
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

function DeletionChallengeCard({
  state,
  dispatch,
  message,
  onGenerate,
}: {
  state: DeletionState;
  dispatch: Dispatch<DeletionAction>;
  message?: string;
  onGenerate: () => void;
}) {
  const submitting = state.phase === 'submitting';
  const challenge = state.challenge;
  return (
    <Card className="border-danger-200 p-4" data-deletion-challenge="">
      <SectionHeader title="Ten-letter challenge" hint="Whole-chain deletion" />
      {challenge ? (
        <div className="flex flex-col gap-2">
          <p className="text-display font-semibold uppercase tnum tracking-[0.16em] text-ink-900">{challenge.Letters}</p>
          <p className="text-small text-ink-700">
            {'Type these ten letters below. They expire at ' + formatJakartaTime(challenge.ExpiresAt) + '.'}
          </p>
          <label htmlFor="deletion-challenge" className="text-small font-medium text-ink-800">
            The ten letters
          </label>
          <input
            id="deletion-challenge"
            aria-label="Ten-letter challenge"
            aria-invalid={message ? true : undefined}
            aria-describedby={message ? 'deletion-challenge-message' : undefined}
            className={cx(inputClass, 'uppercase')}
            autoComplete="off"
            spellCheck={false}
            disabled={submitting}
            value={state.challengeInput}
            onChange={(e) => dispatch({ type: 'challengeInputChanged', value: normalizeChallengeLetters(e.target.value) })}
          />
          {message && <FieldMessage id="deletion-challenge-message">{message}</FieldMessage>}
        </div>
      ) : (
        <div className="flex flex-col items-start gap-2">
          <p className="text-small text-ink-700">
            Whole-chain deletion needs a second confirmation. Kivo issues ten random uppercase letters, excluding I, L and O,
            and accepts them in any case.
          </p>
          <Button size="xs" disabled={state.challengeLoading || submitting} onClick={onGenerate}>
            {state.challengeLoading ? 'Generating…' : 'Generate the ten-letter challenge'}
          </Button>
          {message && <FieldMessage id="deletion-challenge-message">{message}</FieldMessage>}
        </div>
      )}
      {state.challengeError && (
        <Notice tone="danger" className="mt-3">
          {state.challengeError}
        </Notice>
      )}
    </Card>
  );
}
