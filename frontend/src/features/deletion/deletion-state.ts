// The guarded permanent deletion as plain state: what the dialog holds between the
// preview, the optional whole-chain challenge and the confirmation, and the texts
// derived from it. The service decides; these checks only keep a doomed request
// from being sent.
import type { backend } from '../../bindings/models';
import type { OwnChange } from '../../lib/own-changes';

export type DeletionTargetType = 'quotation' | 'purchase_order';
export type DeletionScope = 'record' | 'chain';
export type DeletionPhase = 'idle' | 'loading' | 'ready' | 'submitting' | 'done';
export type ChallengeProblem = 'expired' | 'invalid' | 'required' | (string & {});

export const deletionBackupNotice =
  "This removes the record from the live database immediately. Kivo keeps only a minimal audit entry: who deleted it, when, which document, which source it followed, and your reason. Backups follow the operator's retention schedule, so a copy may exist in a backup until it expires; backups are never used to reinstate a deleted record automatically.";

export const deletionFallbackError = 'The deletion could not be completed. Try again.';

export const deletionScopeTexts: Record<DeletionScope, { title: string; hint: string }> = {
  record: {
    title: 'Delete this record only',
    hint: 'The connected document on the other side of the chain stays.',
  },
  chain: {
    title: 'Delete the entire chain',
    hint: 'The confirmed quotation and its purchase order are removed together.',
  },
};

export interface DeletionState {
  phase: DeletionPhase;
  preview: backend.DeletionPreviewDTO | null;
  scope: DeletionScope;
  reason: string;
  typedNumber: string;
  challenge: backend.DeletionChallengeDTO | null;
  challengeInput: string;
  challengeLoading: boolean;
  changes: backend.DeletionChangeDTO[];
  error: string | null;
  challengeError: string | null;
  outcome: backend.DeletionOutcomeDTO | null;
  backupNotice: string;
}

export const deletionInitialState: DeletionState = {
  phase: 'idle',
  preview: null,
  scope: 'record',
  reason: '',
  typedNumber: '',
  challenge: null,
  challengeInput: '',
  challengeLoading: false,
  changes: [],
  error: null,
  challengeError: null,
  outcome: null,
  backupNotice: deletionBackupNotice,
};

export type DeletionAction =
  | { type: 'previewLoading' }
  | { type: 'previewLoaded'; preview: backend.DeletionPreviewDTO }
  | { type: 'previewFailed'; message: string }
  | { type: 'scopeChanged'; scope: DeletionScope }
  | { type: 'reasonChanged'; value: string }
  | { type: 'typedNumberChanged'; value: string }
  | { type: 'challengeRequested' }
  | { type: 'challengeLoaded'; challenge: backend.DeletionChallengeDTO }
  | { type: 'challengeRequestFailed'; message: string }
  | { type: 'challengeInputChanged'; value: string }
  | { type: 'challengeProblem'; problem: ChallengeProblem }
  | { type: 'submitRequested' }
  | { type: 'chainChanged'; changed: backend.DeletionChangedDTO }
  | { type: 'changesReviewed' }
  | { type: 'succeeded'; outcome: backend.DeletionOutcomeDTO }
  | { type: 'failed'; message: string };

const noChallenge = { challenge: null, challengeInput: '', challengeLoading: false } as const;

export function challengeProblemText(problem: ChallengeProblem): string {
  if (problem === 'expired') return 'The ten-letter challenge expired. Generate a fresh one and type it again.';
  if (problem === 'required') return 'Whole-chain deletion needs the ten-letter challenge.';
  return 'Those letters did not match the challenge. Check them and try again.';
}

export function deletionReducer(state: DeletionState, action: DeletionAction): DeletionState {
  switch (action.type) {
    case 'previewLoading':
      return { ...deletionInitialState, phase: 'loading', reason: state.reason };
    case 'previewLoaded':
      return {
        ...state,
        ...noChallenge,
        phase: 'ready',
        preview: action.preview,
        scope: resolveDeletionScope(action.preview, state.scope),
        error: null,
        challengeError: null,
        outcome: null,
      };
    case 'previewFailed':
      return { ...state, phase: 'ready', error: action.message };
    case 'scopeChanged':
      return { ...state, ...noChallenge, scope: action.scope, challengeError: null, error: null };
    case 'reasonChanged':
      return { ...state, reason: action.value, error: null };
    case 'typedNumberChanged':
      return { ...state, typedNumber: action.value, error: null };
    case 'challengeRequested':
      return { ...state, challengeLoading: true, challengeError: null };
    case 'challengeLoaded':
      return {
        ...state,
        challengeLoading: false,
        challengeError: null,
        challenge: action.challenge,
        challengeInput: '',
        // The challenge is bound to the chain as the service saw it when issuing it.
        preview: state.preview ? { ...state.preview, Fingerprint: action.challenge.Fingerprint } : state.preview,
      };
    case 'challengeRequestFailed':
      return { ...state, challengeLoading: false, challengeError: action.message };
    case 'challengeInputChanged':
      return { ...state, challengeInput: action.value, error: null };
    case 'challengeProblem':
      return { ...state, ...noChallenge, phase: 'ready', error: challengeProblemText(action.problem) };
    case 'submitRequested':
      return { ...state, phase: 'submitting', error: null };
    case 'chainChanged': {
      const preview = action.changed.Preview ?? state.preview;
      return {
        ...state,
        ...noChallenge,
        phase: 'ready',
        preview,
        scope: resolveDeletionScope(preview, state.scope),
        changes: action.changed.Changes ?? [],
        typedNumber: '',
        error: null,
        challengeError: null,
      };
    }
    case 'changesReviewed':
      return { ...state, changes: [], error: null };
    case 'succeeded':
      return { ...state, phase: 'done', outcome: action.outcome, error: null };
    case 'failed':
      return { ...state, phase: 'ready', error: action.message };
    default:
      return state;
  }
}

function scopeEntry(preview: backend.DeletionPreviewDTO | null, scope: string): backend.DeletionScopeDTO | undefined {
  return (preview?.Scopes ?? []).find((s) => s.Scope === scope);
}

/** Keeps the chosen scope while the preview offers it; otherwise falls back to the record alone. */
export function resolveDeletionScope(preview: backend.DeletionPreviewDTO | null, scope: DeletionScope): DeletionScope {
  if (!preview || scopeEntry(preview, scope)?.Available) return scope;
  if (scopeEntry(preview, 'record')?.Available) return 'record';
  return scope;
}

export function selectedDeletionScope(state: DeletionState): backend.DeletionScopeDTO | undefined {
  return scopeEntry(state.preview, state.scope);
}

export function normalizeChallengeLetters(text: string): string {
  return text.replace(/\s+/g, '').toUpperCase();
}

export function sameTextIgnoringCase(a: string, b: string): boolean {
  return a.trim().toLocaleLowerCase() === b.trim().toLocaleLowerCase();
}

export interface DeletionFieldErrors {
  reason?: string;
  typedNumber?: string;
  challenge?: string;
}

export const reasonMaxLength = 500;

export function deletionFieldErrors(state: DeletionState): DeletionFieldErrors {
  const errors: DeletionFieldErrors = {};
  const reason = state.reason.trim();
  if (reason === '') errors.reason = 'State why this record is being permanently deleted.';
  else if (reason.length > reasonMaxLength) errors.reason = 'Keep the reason to 500 characters or fewer.';

  const preview = state.preview;
  if (!preview) {
    errors.typedNumber = 'Load the record before confirming.';
    return errors;
  }
  const number = preview.DocumentNumber ?? '';
  if (state.typedNumber.trim() === '') errors.typedNumber = 'Type ' + number + ' to confirm.';
  else if (!sameTextIgnoringCase(state.typedNumber, number)) errors.typedNumber = 'That does not match ' + number + '.';

  if (selectedDeletionScope(state)?.RequiresChallenge) {
    if (!state.challenge) errors.challenge = 'Generate the ten-letter challenge and type it to confirm whole-chain deletion.';
    else if (state.challengeInput.trim() === '') errors.challenge = 'Type the ten letters shown for this chain.';
    else if (!sameTextIgnoringCase(state.challengeInput, state.challenge.Letters ?? ''))
      errors.challenge = 'Those letters do not match the challenge.';
  }
  return errors;
}

export function canConfirmDeletion(state: DeletionState): boolean {
  const scope = selectedDeletionScope(state);
  if (state.phase !== 'ready' || !state.preview || !scope || !scope.Available) return false;
  return Object.keys(deletionFieldErrors(state)).length === 0;
}

export function buildDeletionChallengeInput(state: DeletionState): backend.DeletionChallengeInput | null {
  const preview = state.preview;
  if (!preview || !selectedDeletionScope(state)?.RequiresChallenge) return null;
  return {
    TargetType: preview.TargetType,
    TargetID: preview.TargetID,
    Scope: state.scope,
    ExpectedFingerprint: preview.Fingerprint,
  };
}

export function buildDeletionConfirmInput(state: DeletionState): backend.DeletionConfirmInput {
  const preview = state.preview;
  return {
    TargetType: preview?.TargetType ?? '',
    TargetID: preview?.TargetID ?? 0,
    Scope: state.scope,
    Reason: state.reason.trim(),
    TypedNumber: state.typedNumber.trim(),
    ExpectedFingerprint: preview?.Fingerprint ?? '',
    ChallengeID: state.challenge?.ChallengeID ?? '',
    ChallengeLetters: state.challengeInput.trim(),
  };
}

export function countNoun(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}

const sum = (records: backend.DeletionRecordDTO[], count: (r: backend.DeletionRecordDTO) => number) =>
  records.reduce((total, r) => total + (count(r) || 0), 0);

/** The sentences under the scope choice that say what the chosen deletion does. */
export function deletionConsequences(state: DeletionState): string[] {
  const preview = state.preview;
  const scope = selectedDeletionScope(state);
  if (!preview || !scope) return [];
  if (!scope.Available) return scope.UnavailableReason ? [scope.UnavailableReason] : [];

  const removes = scope.Removes ?? [];
  const revisions = countNoun(sum(removes, (r) => r.Revisions?.length ?? 0), 'issued revision');
  const attachments = countNoun(sum(removes, (r) => r.DocumentVersions), 'attachment');
  const history = countNoun(sum(removes, (r) => r.HistoryEntries), 'history version');
  const out: string[] = [];
  if (state.scope === 'chain') {
    out.push(
      `This permanently removes ${countNoun(removes.length, 'connected document')}, ${revisions}, ${attachments} and ${history}. It cannot be undone.`,
    );
  } else {
    out.push(
      `This permanently removes ${countNoun(removes.length, 'document')} with ${revisions}, ${attachments} and ${history}. It cannot be undone.`,
    );
  }
  for (const kept of scope.Preserves ?? []) {
    out.push(
      kept.Type === 'purchase_order'
        ? `${kept.Label} survives as Source missing: its own recorded values stay readable, but it can no longer be saved or corrected until an admin repairs the source.`
        : `${kept.Label} stays issued and unchanged.`,
    );
  }
  if (state.scope === 'chain') out.push('Confirmation counters are never rewound: any issued confirmation number stays consumed.');
  for (const other of preview.Scopes ?? []) {
    if (!other.Available && other.UnavailableReason) out.push(other.UnavailableReason);
  }
  return out;
}

export function deletionRecordFacts(record: backend.DeletionRecordDTO): string {
  const parts: string[] = [];
  const revisions = record.Revisions ?? [];
  if (revisions.length > 0) {
    parts.push(`${revisions.length} issued ${revisions.length === 1 ? 'revision' : 'revisions'} (${revisions.join(', ')})`);
  }
  if (record.State) parts.push(record.State);
  if ((record.Version ?? 0) > 0) parts.push(`version ${record.Version}`);
  const documents = record.DocumentVersions ?? 0;
  if (documents > 0) parts.push(`${documents} ${documents === 1 ? 'attachment' : 'attachments'}`);
  const history = record.HistoryEntries ?? 0;
  if (history > 0) parts.push(`${history} history ${history === 1 ? 'version' : 'versions'}`);
  return parts.join(' · ');
}

export function deletionDialogTitle(preview: backend.DeletionPreviewDTO | null): string {
  if (!preview) return 'Delete a record';
  if (preview.TargetType === 'quotation') return 'Delete quotation ' + preview.DocumentNumber;
  return 'Delete purchase order ' + (preview.PONumber ? preview.PONumber : '#' + preview.TargetID);
}

const jakartaTime = new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short', timeZone: 'Asia/Jakarta' });

export function formatJakartaTime(text: string): string {
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? text : jakartaTime.format(at);
}

/**
 * What a confirmed deletion took away, as the lists of the page count it: the records the service
 * says it removed, and those the confirmed scope named (a chain's purchase orders with its
 * quotation), so that no list keeps a row of the chain. A quotation gone leaves the purchase orders
 * it does not take with it as Source missing, a change to their list that only reading it shows.
 */
export function deletionListChange(outcome: backend.DeletionOutcomeDTO | null | undefined, scope: backend.DeletionScopeDTO | undefined): OwnChange {
  const records = [...(outcome?.Removed ?? []), ...(scope?.Removes ?? [])];
  const ids = (type: DeletionTargetType) => [...new Set(records.filter((r) => r?.Type === type && Number.isInteger(r.ID)).map((r) => r.ID))];
  const quotations = ids('quotation');
  return {
    removed: { quotations, purchaseOrders: ids('purchase_order') },
    // A quotation gone changes the archive's list and leaves its orders Source missing: a read of
    // either begun before it is not the list as it is.
    changed: quotations.length > 0 ? ['purchaseOrders', 'quotations'] : [],
  };
}
