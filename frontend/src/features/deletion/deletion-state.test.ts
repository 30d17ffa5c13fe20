import { describe, expect, it } from 'vitest';
import type { backend } from '../../bindings/models';
import {
  buildDeletionChallengeInput,
  buildDeletionConfirmInput,
  canConfirmDeletion,
  deletionConsequences,
  deletionDialogTitle,
  deletionFieldErrors,
  deletionInitialState,
  deletionListChange,
  deletionReducer,
  deletionRecordFacts,
  formatJakartaTime,
  normalizeChallengeLetters,
  resolveDeletionScope,
  type DeletionAction,
  type DeletionState,
} from './deletion-state';

function record(over: Partial<backend.DeletionRecordDTO> = {}): backend.DeletionRecordDTO {
  return {
    Type: 'quotation',
    UUID: 'u',
    DocumentNumber: '1501250001',
    SourceReference: '',
    Label: 'Quotation 1501250001',
    State: '',
    Revisions: [],
    ID: 1,
    Version: 0,
    DocumentVersions: 0,
    HistoryEntries: 0,
    ...over,
  };
}

function scope(over: Partial<backend.DeletionScopeDTO> = {}): backend.DeletionScopeDTO {
  return { Scope: 'record', UnavailableReason: '', Removes: [], Preserves: [], Available: true, RequiresChallenge: false, ...over };
}

function preview(over: Partial<backend.DeletionPreviewDTO> = {}): backend.DeletionPreviewDTO {
  return {
    TargetType: 'quotation',
    TargetUUID: 'u',
    DocumentNumber: '1501250001',
    DocumentNumberLabel: 'Quote number',
    QuoteNumber: '1501250001',
    PONumber: '',
    CustomerName: 'PT Maju',
    State: 'issued',
    Fingerprint: 'fp-preview',
    Scopes: [scope(), scope({ Scope: 'chain', RequiresChallenge: true })],
    TargetID: 7,
    Version: 3,
    SourceMissing: false,
    ...over,
  };
}

const challenge: backend.DeletionChallengeDTO = {
  ChallengeID: 'ch-1',
  Letters: 'ABCDEFGHJK',
  ExpiresAt: '2026-12-13T12:05:00Z',
  Fingerprint: 'fp-challenge',
};

const run = (actions: DeletionAction[], from: DeletionState = deletionInitialState) => actions.reduce(deletionReducer, from);
const ready = (p = preview(), extra: DeletionAction[] = []) =>
  run([{ type: 'previewLoading' }, { type: 'previewLoaded', preview: p }, ...extra]);

describe('deletion reducer', () => {
  it('keeps only the reason across a new preview load', () => {
    const s = run([{ type: 'typedNumberChanged', value: 'x' }, { type: 'reasonChanged', value: 'dup' }], ready());
    const reloaded = deletionReducer({ ...s, error: 'old' }, { type: 'previewLoading' });
    expect(reloaded).toMatchObject({ phase: 'loading', preview: null, reason: 'dup', typedNumber: '', error: null });
  });

  it('falls back to the record scope when the chosen scope is no longer offered', () => {
    const chosen = ready(preview(), [{ type: 'scopeChanged', scope: 'chain' }]);
    const shrunk = preview({ Scopes: [scope(), scope({ Scope: 'chain', Available: false, UnavailableReason: 'locked' })] });
    expect(deletionReducer(chosen, { type: 'previewLoaded', preview: shrunk }).scope).toBe('record');
    expect(resolveDeletionScope(preview({ Scopes: [scope({ Scope: 'chain', Available: false })] }), 'chain')).toBe('chain');
    expect(resolveDeletionScope(null, 'chain')).toBe('chain');
  });

  it('binds the confirmation to the fingerprint of the newest challenge', () => {
    const s = ready(preview(), [
      { type: 'scopeChanged', scope: 'chain' },
      { type: 'challengeRequested' },
      { type: 'challengeLoaded', challenge },
      { type: 'challengeInputChanged', value: normalizeChallengeLetters('ab cd ef gh jk') },
      { type: 'reasonChanged', value: '  duplicate entry ' },
      { type: 'typedNumberChanged', value: '1501250001 ' },
    ]);
    expect(s.challengeLoading).toBe(false);
    expect(canConfirmDeletion(s)).toBe(true);
    expect(buildDeletionConfirmInput(s)).toEqual({
      TargetType: 'quotation',
      TargetID: 7,
      Scope: 'chain',
      Reason: 'duplicate entry',
      TypedNumber: '1501250001',
      ExpectedFingerprint: 'fp-challenge',
      ChallengeID: 'ch-1',
      ChallengeLetters: 'ABCDEFGHJK',
    });
  });

  it.each([
    ['expired', 'The ten-letter challenge expired. Generate a fresh one and type it again.'],
    ['required', 'Whole-chain deletion needs the ten-letter challenge.'],
    ['invalid', 'Those letters did not match the challenge. Check them and try again.'],
    ['something-new', 'Those letters did not match the challenge. Check them and try again.'],
  ])('a challenge problem %s drops the challenge and says why', (problem, text) => {
    const s = ready(preview(), [
      { type: 'scopeChanged', scope: 'chain' },
      { type: 'challengeLoaded', challenge },
      { type: 'challengeInputChanged', value: 'ABCDEFGHJK' },
      { type: 'submitRequested' },
      { type: 'challengeProblem', problem },
    ]);
    expect(s).toMatchObject({ phase: 'ready', challenge: null, challengeInput: '', error: text });
    expect(canConfirmDeletion(s)).toBe(false);
  });

  it('a changed chain replaces the preview when the answer carries one, and clears the typed number either way', () => {
    const base = ready(preview(), [
      { type: 'scopeChanged', scope: 'chain' },
      { type: 'challengeLoaded', challenge },
      { type: 'reasonChanged', value: 'dup' },
      { type: 'typedNumberChanged', value: '1501250001' },
      { type: 'submitRequested' },
    ]);
    const changes = [{ Field: 'po', Label: 'Purchase orders', Before: '1', After: '2' }];
    const fresh = preview({ Fingerprint: 'fp-new', Scopes: [scope(), scope({ Scope: 'chain', Available: false })] });

    const withPreview = deletionReducer(base, { type: 'chainChanged', changed: { Preview: fresh, Changes: changes } });
    expect(withPreview).toMatchObject({ phase: 'ready', preview: fresh, scope: 'record', changes, typedNumber: '', reason: 'dup', challenge: null });

    const without = deletionReducer(base, { type: 'chainChanged', changed: { Preview: null, Changes: changes } });
    expect(without.preview?.Fingerprint).toBe('fp-challenge');
    expect(without).toMatchObject({ scope: 'chain', typedNumber: '', changes });
    expect(deletionReducer(without, { type: 'changesReviewed' }).changes).toEqual([]);
  });

  it('leaves the state alone for an unknown action', () => {
    const s = ready();
    expect(deletionReducer(s, { type: 'nonsense' } as never)).toBe(s);
  });
});

describe('deletion field checks', () => {
  const long = 'x'.repeat(501);
  it.each<[string, Partial<DeletionState>, ReturnType<typeof deletionFieldErrors>]>([
    ['nothing typed', {}, { reason: 'State why this record is being permanently deleted.', typedNumber: 'Type 1501250001 to confirm.' }],
    ['a reason over 500 after trimming', { reason: `  ${long}  `, typedNumber: '1501250001' }, { reason: 'Keep the reason to 500 characters or fewer.' }],
    ['exactly 500', { reason: `  ${'x'.repeat(500)} `, typedNumber: '1501250001' }, {}],
    ['a wrong number', { reason: 'r', typedNumber: '1501250002' }, { typedNumber: 'That does not match 1501250001.' }],
    ['a different case and a trailing space', { reason: 'r', typedNumber: 'po-a1 ', preview: preview({ DocumentNumber: 'PO-A1' }) }, {}],
    ['no preview', { reason: 'r', preview: null }, { typedNumber: 'Load the record before confirming.' }],
  ])('%s', (_name, patch, expected) => {
    expect(deletionFieldErrors({ ...ready(), ...patch })).toEqual(expected);
  });

  it.each<[string, Partial<DeletionState>, string | undefined]>([
    ['no challenge yet', {}, 'Generate the ten-letter challenge and type it to confirm whole-chain deletion.'],
    ['blank letters', { challenge, challengeInput: ' ' }, 'Type the ten letters shown for this chain.'],
    ['wrong letters', { challenge, challengeInput: 'ABCDEFGHJX' }, 'Those letters do not match the challenge.'],
    ['lower-case letters', { challenge, challengeInput: 'abcdefghjk' }, undefined],
  ])('the whole-chain challenge: %s', (_name, patch, expected) => {
    const s = { ...ready(preview(), [{ type: 'scopeChanged', scope: 'chain' }]), reason: 'r', typedNumber: '1501250001', ...patch };
    expect(deletionFieldErrors(s).challenge).toBe(expected);
    expect(canConfirmDeletion(s)).toBe(expected === undefined);
  });

  it('confirms only when ready with an available scope', () => {
    const ok = { ...ready(), reason: 'r', typedNumber: '1501250001' };
    expect(canConfirmDeletion(ok)).toBe(true);
    expect(canConfirmDeletion({ ...ok, phase: 'submitting' })).toBe(false);
    const blocked = { ...ok, preview: preview({ Scopes: [scope({ Available: false })] }) };
    expect(canConfirmDeletion(blocked)).toBe(false);
  });

  it('asks for a challenge only for a scope that requires one', () => {
    expect(buildDeletionChallengeInput(ready())).toBeNull();
    expect(buildDeletionChallengeInput(ready(preview(), [{ type: 'scopeChanged', scope: 'chain' }]))).toEqual({
      TargetType: 'quotation',
      TargetID: 7,
      Scope: 'chain',
      ExpectedFingerprint: 'fp-preview',
    });
  });

  it('normalises typed challenge letters', () => {
    expect(normalizeChallengeLetters(' ab\tcd ef\ngh jk ')).toBe('ABCDEFGHJK');
  });
});

describe('deletion texts', () => {
  const po = record({
    Type: 'purchase_order',
    Label: 'Purchase order PO-9',
    Revisions: [],
    DocumentVersions: 2,
    HistoryEntries: 1,
    State: 'saved',
    Version: 4,
  });
  const quote = record({ Revisions: [1, 2], HistoryEntries: 0 });

  it('counts what the chain scope removes and names what it cannot do', () => {
    const p = preview({
      Scopes: [
        scope({ Available: false, UnavailableReason: 'A saved purchase order follows this quotation.' }),
        scope({ Scope: 'chain', RequiresChallenge: true, Removes: [quote, po] }),
      ],
    });
    const s = ready(p, [{ type: 'scopeChanged', scope: 'chain' }]);
    expect(deletionConsequences(s)).toEqual([
      'This permanently removes 2 connected documents, 2 issued revisions, 2 attachments and 1 history version. It cannot be undone.',
      'Confirmation counters are never rewound: any issued confirmation number stays consumed.',
      'A saved purchase order follows this quotation.',
    ]);
  });

  it('says which records survive the record scope', () => {
    const p = preview({ Scopes: [scope({ Removes: [record({ Revisions: [1] })], Preserves: [po, record({ Label: 'Quotation 15' })] })] });
    expect(deletionConsequences(ready(p))).toEqual([
      'This permanently removes 1 document with 1 issued revision, 0 attachments and 0 history versions. It cannot be undone.',
      'Purchase order PO-9 survives as Source missing: its own recorded values stay readable, but it can no longer be saved or corrected until an admin repairs the source.',
      'Quotation 15 stays issued and unchanged.',
    ]);
  });

  it('shows only the reason of an unavailable chosen scope', () => {
    const p = preview({ Scopes: [scope({ Available: false, UnavailableReason: 'Locked.' })] });
    expect(deletionConsequences(ready(p))).toEqual(['Locked.']);
    expect(deletionConsequences(ready(preview({ Scopes: [scope({ Available: false })] })))).toEqual([]);
    expect(deletionConsequences(deletionInitialState)).toEqual([]);
  });

  it.each([
    [quote, '2 issued revisions (1, 2)'],
    [po, 'saved · version 4 · 2 attachments · 1 history version'],
    [record({ Revisions: [3], HistoryEntries: 2, DocumentVersions: 1 }), '1 issued revision (3) · 1 attachment · 2 history versions'],
    [record(), ''],
  ])('record facts %#', (r, facts) => {
    expect(deletionRecordFacts(r)).toBe(facts);
  });

  it.each([
    [null, 'Delete a record'],
    [preview(), 'Delete quotation 1501250001'],
    [preview({ TargetType: 'purchase_order', PONumber: 'PO-77' }), 'Delete purchase order PO-77'],
    [preview({ TargetType: 'purchase_order', PONumber: '', TargetID: 42 }), 'Delete purchase order #42'],
  ])('title %#', (p, title) => {
    expect(deletionDialogTitle(p)).toBe(title);
  });

  it('shows challenge expiry in Jakarta time and leaves a bad time as it is', () => {
    expect(formatJakartaTime('2026-12-13T12:05:00Z')).toBe('13 Dec 2026, 19:05');
    expect(formatJakartaTime('soon')).toBe('soon');
  });
});

describe('what a confirmed deletion takes out of the lists', () => {
  const entry = (Type: string, ID: number) => ({ Type, ID }) as backend.DeletionRecordDTO;
  it.each([
    [
      'a whole chain, though the outcome names only its quotation',
      { Removed: [entry('quotation', 7)] },
      { Scope: 'chain', Removes: [entry('quotation', 7), entry('purchase_order', 3), entry('purchase_order', 4)] },
      { removed: { quotations: [7], purchaseOrders: [3, 4] }, changed: ['purchaseOrders', 'quotations'] },
    ],
    [
      'a quotation alone: its orders stay, as Source missing',
      { Removed: [entry('quotation', 7)] },
      { Scope: 'record', Removes: [entry('quotation', 7)] },
      { removed: { quotations: [7], purchaseOrders: [] }, changed: ['purchaseOrders', 'quotations'] },
    ],
    [
      'a purchase order alone',
      { Removed: [entry('purchase_order', 3)] },
      undefined,
      { removed: { quotations: [], purchaseOrders: [3] }, changed: [] },
    ],
  ])('%s', (_name, outcome, scope, change) => {
    expect(deletionListChange(outcome as backend.DeletionOutcomeDTO, scope as backend.DeletionScopeDTO | undefined)).toEqual(change);
  });
});
