import { useEffect, useReducer, useRef } from 'react';
import { Button, cx, inputClass, Modal } from '../../../components';
import { errorText } from '../../../lib/error-text';
import {
  canConfirm,
  canContinue,
  emptyListText,
  issuedOnText,
  issuedRevisionsText,
  openDraftOf,
  pickerDialogName,
  pickerTitle,
  requestFailedText,
  revisionsIntroText,
  searchDelayMs,
  sourcePickerInitialState,
  sourcePickerReducer,
  sourceTarget,
  validationFailureText,
  visibleRows,
  type PickerMode,
  type RevisionEntry,
  type SourceActivePO,
  type SourcePage,
  type SourcePageQuery,
  type SourcePickerState,
  type SourceTarget,
  type ValidationAnswer,
} from './source-picker-state';

export interface PurchaseOrderSourcePickerProps {
  open: boolean;
  onClose: () => void;
  /** Called once the service accepted the source; a rejection is shown on the last step. */
  onConfirm: (target: SourceTarget) => Promise<void>;
  mode?: PickerMode;
  excludePOID?: number;
  onOpenDraft?: (activePO: SourceActivePO) => void;
  loadPage: (query: SourcePageQuery) => Promise<SourcePage>;
  loadRevisions: (quotationId: number) => Promise<RevisionEntry[]>;
  validate: (target: SourceTarget) => Promise<ValidationAnswer>;
  tutorial?: boolean;
}

/** Chooses the exact issued quotation revision a purchase order follows. */
export function PurchaseOrderSourcePicker(props: PurchaseOrderSourcePickerProps) {
  const { open, mode = 'entry', excludePOID, tutorial = false } = props;
  const [state, dispatch] = useReducer(sourcePickerReducer, sourcePickerInitialState);
  // Loaders and callbacks are read through a ref so that a new function identity on
  // each render of the owner does not start a new request.
  const live = useRef(props);
  live.current = props;
  const openRef = useRef(open);
  openRef.current = open;
  const previousSearch = useRef<string | null>(null);
  const generation = useRef(0);

  useEffect(() => {
    if (!open) dispatch({ type: 'reset' });
  }, [open]);

  // Any change of what is being confirmed makes an answer still in flight meaningless.
  useEffect(() => {
    generation.current += 1;
  }, [open, state.step, state.selected?.id, state.selectedRevision]);
  useEffect(
    () => () => {
      generation.current += 1;
    },
    [],
  );

  const listing = open && state.step === 1;
  useEffect(() => {
    if (!listing) return;
    let current = true;
    dispatch({ type: 'rowsLoading' });
    const delay = searchDelayMs(state.search, previousSearch.current);
    previousSearch.current = state.search;
    const query: SourcePageQuery = { page: state.page, search: state.search, hideUsed: state.hideUsed };
    if (excludePOID !== undefined && excludePOID > 0) query.excludePOID = excludePOID;
    const timer = setTimeout(() => {
      live.current.loadPage(query).then(
        (page) => {
          if (current) dispatch({ type: 'rowsLoaded', page });
        },
        (error) => {
          if (current) dispatch({ type: 'rowsFailed', error: errorText(error, requestFailedText) });
        },
      );
    }, delay);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [listing, state.page, state.search, state.hideUsed, excludePOID]);

  const revisionsFor = open && state.step === 2 ? (state.selected?.id ?? null) : null;
  useEffect(() => {
    if (revisionsFor === null) return;
    let current = true;
    dispatch({ type: 'revisionsLoading' });
    live.current.loadRevisions(revisionsFor).then(
      (revisions) => {
        if (current) dispatch({ type: 'revisionsLoaded', quotationId: revisionsFor, revisions });
      },
      (error) => {
        if (current) dispatch({ type: 'revisionsFailed', quotationId: revisionsFor, error: errorText(error, requestFailedText) });
      },
    );
    return () => {
      current = false;
    };
  }, [revisionsFor, state.step]);

  const confirm = async () => {
    const target = sourceTarget(state);
    if (!canConfirm(state) || !target) return;
    generation.current += 1;
    const mine = generation.current;
    const stale = () => generation.current !== mine || !openRef.current;
    dispatch({ type: 'confirmStarted' });
    let answer: ValidationAnswer;
    try {
      answer = await live.current.validate(target);
    } catch (error) {
      if (!stale()) dispatch({ type: 'confirmFailed', error: errorText(error, requestFailedText) });
      return;
    }
    if (stale()) return;
    if (!answer.valid) {
      dispatch({ type: 'confirmFailed', error: validationFailureText(answer.reason) });
      return;
    }
    try {
      await live.current.onConfirm(target);
    } catch (error) {
      if (!stale()) dispatch({ type: 'confirmFailed', error: errorText(error, requestFailedText) });
    }
  };

  const close = () => {
    generation.current += 1;
    live.current.onClose();
  };

  if (!open) return null;
  return (
    <PickerDialog
      state={state}
      mode={mode}
      tutorial={tutorial}
      dispatch={dispatch}
      onClose={close}
      onConfirm={() => void confirm()}
      onOpenDraft={mode === 'repair' ? undefined : props.onOpenDraft}
    />
  );
}

interface PickerDialogProps {
  state: SourcePickerState;
  mode: PickerMode;
  tutorial: boolean;
  dispatch: (action: Parameters<typeof sourcePickerReducer>[1]) => void;
  onClose: () => void;
  onConfirm: () => void;
  onOpenDraft?: (activePO: SourceActivePO) => void;
}

function PickerDialog({ state, mode, tutorial, dispatch, onClose, onConfirm, onOpenDraft }: PickerDialogProps) {
  const contentRef = useRef<HTMLDivElement>(null);

  // A control that vanished or became disabled under the focus (a chosen row, a step
  // change) would leave the focus on the page behind; the dialog takes it instead.
  useEffect(() => {
    const panel = contentRef.current?.closest<HTMLElement>('[role="dialog"]');
    if (!panel) return;
    const focused = document.activeElement as HTMLElement | null;
    const lost =
      !focused || focused === document.body || !panel.contains(focused) || (focused as HTMLButtonElement).disabled === true;
    if (lost) panel.focus();
  });

  return (
    <Modal
      label={pickerDialogName(mode, tutorial)}
      onBackdropClick={onClose}
      onEscape={onClose}
      className={cx(
        'flex max-h-[90vh] w-full flex-col rounded-xl bg-white shadow-pop',
        tutorial ? 'max-w-[512px]' : 'max-w-[640px]',
      )}
    >
      <div
        ref={contentRef}
        className="flex min-h-0 flex-1 flex-col"
        data-tutorial={tutorial ? 'tutorial-selector' : undefined}
      >
        <div className="flex items-start justify-between gap-3 border-b border-rule px-6 py-3">
          <div className="min-w-0">
            <h2 className="text-title font-semibold text-ink-900">{pickerTitle(state.step, mode)}</h2>
            <p className="text-caption tnum text-ink-500">{`Step ${state.step} of 3`}</p>
          </div>
          <Button variant="ghost" size="xs" onClick={onClose}>
            Cancel
          </Button>
        </div>

        <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto scroll-thin px-6 py-3">
          {state.step === 1 && <QuotationStep state={state} tutorial={tutorial} dispatch={dispatch} onOpenDraft={onOpenDraft} />}
          {state.step === 2 && <RevisionStep state={state} dispatch={dispatch} />}
          {state.step === 3 && <ConfirmStep state={state} mode={mode} />}
        </div>

        {state.step > 1 && (
          <div className="flex items-center justify-between gap-3 border-t border-rule px-6 py-3">
            <Button disabled={state.confirming} onClick={() => dispatch({ type: 'back' })}>
              Back
            </Button>
            {state.step === 2 ? (
              <Button
                variant="primary"
                aria-label="Continue to confirmation"
                disabled={!canContinue(state)}
                data-tutorial={tutorial ? 'tutorial-selector-continue' : undefined}
                onClick={() => dispatch({ type: 'continue' })}
              >
                Continue
              </Button>
            ) : (
              <Button
                variant="primary"
                disabled={!canConfirm(state)}
                data-tutorial={tutorial ? 'tutorial-selector-confirm' : undefined}
                onClick={onConfirm}
              >
                {state.confirming ? 'Checking…' : 'Confirm source'}
              </Button>
            )}
          </div>
        )}
      </div>
    </Modal>
  );
}

function QuotationStep({
  state,
  tutorial,
  dispatch,
  onOpenDraft,
}: {
  state: SourcePickerState;
  tutorial: boolean;
  dispatch: PickerDialogProps['dispatch'];
  onOpenDraft?: (activePO: SourceActivePO) => void;
}) {
  const rows = visibleRows(state);
  const lastPage = state.page >= state.totalPages;
  return (
    <>
      <input
        type="search"
        aria-label="Search quotations"
        placeholder="Number, subject, customer, or item"
        className={inputClass}
        value={state.search}
        onChange={(e) => dispatch({ type: 'searchChanged', search: e.target.value })}
      />
      <label className="flex items-center gap-2 text-small text-ink-700">
        <input
          type="checkbox"
          className="accent-ink-900"
          checked={state.hideUsed}
          onChange={(e) => dispatch({ type: 'hideUsedChanged', hideUsed: e.target.checked })}
        />
        Hide quotations already used
      </label>
      {state.rowsError && (
        <p role="alert" className="text-small text-danger-700">
          {state.rowsError}
        </p>
      )}
      {rows.length === 0 ? (
        <p className="py-6 text-center text-small text-ink-500">
          {state.rowsLoading ? 'Loading quotations…' : emptyListText(state.search)}
        </p>
      ) : (
        <ul className="flex flex-col gap-2">
          {rows.map((row) => {
            const draft = openDraftOf(row);
            return (
              <li key={row.id} className="flex items-start gap-2">
                <button
                  type="button"
                  aria-label={`Quotation ${row.quoteNumber}, ${row.customerName}`}
                  disabled={row.activePO !== null}
                  data-tutorial={tutorial ? 'tutorial-quotation-row' : undefined}
                  className="flex min-w-0 flex-1 flex-col rounded-lg border border-rule px-4 py-2.5 text-left transition hover:bg-paper-subtle focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50 disabled:cursor-not-allowed disabled:opacity-45"
                  onClick={() => dispatch({ type: 'quotationSelected', quotation: row })}
                >
                  <span className="flex flex-wrap items-center gap-2">
                    <span className="text-body font-semibold tnum text-ink-900">{row.quoteNumber}</span>
                    <span className="text-caption tnum text-ink-500">{`Revision ${row.latestRevision} ·`}</span>
                    <span className="text-caption tnum text-ink-500">{issuedRevisionsText(row.issuedRevisionCount)}</span>
                  </span>
                  <span className="truncate text-small text-ink-800">{row.customerName}</span>
                  <span className="truncate text-small text-ink-500">{row.subject}</span>
                  {row.activePO && (
                    <span className="text-caption font-medium text-danger-700">
                      {row.activePO.state === 'draft' ? 'Draft purchase order in progress' : 'PO already exists'}
                    </span>
                  )}
                </button>
                {draft && onOpenDraft && (
                  <Button size="xs" aria-label={`Open draft for Quotation ${row.quoteNumber}`} onClick={() => onOpenDraft(draft)}>
                    Open draft
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <div className="flex items-center justify-between gap-3">
        <Button
          size="xs"
          aria-label="Previous page"
          disabled={state.page <= 1 || state.rowsLoading}
          onClick={() => dispatch({ type: 'pageChanged', page: state.page - 1 })}
        >
          Previous
        </Button>
        <span className="text-caption tnum text-ink-500">
          {(state.rowsLoading ? 'Loading… · ' : '') + `Page ${state.page} of ${state.totalPages}`}
        </span>
        <Button
          size="xs"
          aria-label="Next page"
          disabled={lastPage || state.rowsLoading}
          onClick={() => dispatch({ type: 'pageChanged', page: state.page + 1 })}
        >
          Next
        </Button>
      </div>
    </>
  );
}

function SourceSummary({ state }: { state: SourcePickerState }) {
  const q = state.selected;
  if (!q) return null;
  return (
    <div className="rounded-lg border border-rule bg-paper-subtle px-4 py-2.5">
      <p className="text-body font-semibold tnum text-ink-900">{q.quoteNumber}</p>
      <p className="text-small text-ink-800">{q.customerName}</p>
      <p className="text-small text-ink-500">{q.subject}</p>
    </div>
  );
}

function RevisionStep({ state, dispatch }: { state: SourcePickerState; dispatch: PickerDialogProps['dispatch'] }) {
  return (
    <>
      <SourceSummary state={state} />
      {state.revisionsError && (
        <p role="alert" className="text-small text-danger-700">
          {state.revisionsError}
        </p>
      )}
      {state.revisionsLoading ? (
        <p className="text-small text-ink-500">Loading revisions…</p>
      ) : (
        <>
          {!state.revisionsError && <p className="text-small text-ink-700">{revisionsIntroText(state.revisions.length)}</p>}
          <div className="flex flex-wrap gap-2">
            {state.revisions.map((r) => {
              const chosen = r.revision === state.selectedRevision;
              return (
                <button
                  key={r.revision}
                  type="button"
                  // The name holds the date shown on the button too, as a spoken label must.
                  aria-label={`Revision ${r.revision}, ${issuedOnText(r.issuedAt).toLowerCase()}`}
                  aria-pressed={chosen}
                  className={cx(
                    'flex flex-col rounded-lg border px-4 py-2.5 text-left transition focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50',
                    chosen ? 'border-accent-500 bg-accent-50' : 'border-rule hover:bg-paper-subtle',
                  )}
                  onClick={() => dispatch({ type: 'revisionSelected', revision: r.revision })}
                >
                  <span className="text-small font-medium text-ink-900">{`Revision ${r.revision}`}</span>{' '}
                  <span className="text-caption tnum text-ink-500">{issuedOnText(r.issuedAt)}</span>
                </button>
              );
            })}
          </div>
          {state.selectedRevision === null && <p className="text-small text-ink-500">Choose a revision to continue.</p>}
        </>
      )}
    </>
  );
}

function ConfirmStep({ state, mode }: { state: SourcePickerState; mode: PickerMode }) {
  return (
    <>
      <SourceSummary state={state} />
      <p className="text-body font-medium text-ink-900">
        {'Revision ' + (state.selectedRevision === null ? 'not selected' : state.selectedRevision)}
      </p>
      <p className="text-small text-ink-700">
        {mode === 'repair'
          ? 'The saved purchase order will follow this exact issued revision. Its values are reviewed against it before anything is saved, and its confirmation number and history are kept.'
          : 'The purchase order will be linked to this exact issued revision.'}
      </p>
      {state.confirmError && (
        <p role="alert" className="text-small text-danger-700">
          {state.confirmError}
        </p>
      )}
    </>
  );
}
