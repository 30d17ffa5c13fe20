// The active reconciliation session of the draft on screen: loaded when the draft has a
// live source and a stored id, kept in step with the lines, grown as fields are left,
// and saved after each draft save.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { backend } from '../../../bindings/models';
import { LoadPOReconciliation, SavePOReconciliation } from '../../../bindings/quotation';
import { errorText } from '../../../lib/error-text';
import type { CurrencyRow } from '../../../lib/money';
import type { SourceState } from './editor-state';
import {
  acknowledgeReconciliationItem,
  commitHeaderValue,
  commitLineValue,
  emptyReconciliationSession,
  headerFieldLabels,
  isHeaderFieldKey,
  normalizeReconciliationSession,
  reconciliationBlockers,
  syncReconciliationSession,
  withItem,
  type CommitOutcome,
  type EnteredLineValue,
  type LineField,
  type ReconciliationActor,
  type ReconciliationBlocker,
  type ReconciliationItem,
  type ReconciliationLine,
  type ReconciliationSession,
} from '../reconciliation-session';

export interface ReconciliationTransport {
  load(id: string): Promise<ReconciliationSession>;
  save(id: string, session: ReconciliationSession): Promise<ReconciliationSession>;
}

export const reconciliationTransport: ReconciliationTransport = {
  load: async (id) => normalizeReconciliationSession(await LoadPOReconciliation(id)),
  save: async (id, session) => normalizeReconciliationSession(await SavePOReconciliation(id, session as backend.POReconciliationSession)),
};

export type ReconciliationStatus = 'idle' | 'loading' | 'ready' | 'error';

export interface UsePurchaseOrderReconciliationArgs {
  transport: ReconciliationTransport;
  orderId: number;
  sourceState: SourceState;
  sourceQuotationId: number;
  sourceRevision: number;
  poVersion: number;
  readOnly: boolean;
  /** The source's header values, or null until known. */
  source: { paymentTerms: string; incoterms: string } | null;
  sourceLines: readonly backend.PurchaseOrderSourceLineDTO[] | null;
  lines: readonly ReconciliationLine[];
  currency: CurrencyRow;
  actor: ReconciliationActor;
  getFieldValue: (key: string) => string;
}

export interface CommitOptions {
  autoKeep?: boolean;
}

export interface FieldNotice {
  notice: CommitOutcome['notice'];
  validationError: string | null;
}

export type PersistResult =
  | { ok: true; session: ReconciliationSession | null; version?: number }
  | { ok: false; error: string; session: ReconciliationSession | null };

export interface PurchaseOrderReconciliation {
  status: ReconciliationStatus;
  error: string | null;
  session: ReconciliationSession | null;
  items: ReconciliationItem[];
  /** The last notice and validation error per header key or line field ("sessionKey:field"). */
  notices: Readonly<Record<string, FieldNotice>>;
  commitField(key: string, value?: string, options?: CommitOptions): CommitOutcome | null;
  commitLine(clientKey: string, field: LineField, value?: EnteredLineValue, options?: CommitOptions): CommitOutcome | null;
  acknowledgeMissing(itemKey: string): void;
  acknowledgeExtra(itemKey: string, options?: { silent?: boolean }): void;
  blockers: ReconciliationBlocker[];
  blockingCount: number;
  persistAfterDraftSave(poVersion: number): Promise<PersistResult>;
  reload(): void;
  announce(text: string): void;
  announcement: string;
  blockedAnnouncement: string;
  setBlockedAnnouncement(text: string): void;
}

const loadFallback = 'The reconciliation could not be loaded.';
const saveFallback = 'The reconciliation decisions could not be saved yet.';
const itemsText = (items: readonly ReconciliationItem[]) => JSON.stringify(items);

export function usePurchaseOrderReconciliation(args: UsePurchaseOrderReconciliationArgs): PurchaseOrderReconciliation {
  const { transport, orderId, sourceState, readOnly } = args;
  const live = sourceState === 'live' && orderId > 0;

  const [status, setStatus] = useState<ReconciliationStatus>(live ? 'loading' : 'idle');
  const [error, setError] = useState<string | null>(null);
  const [session, setSessionState] = useState<ReconciliationSession | null>(null);
  const [notices, setNotices] = useState<Record<string, FieldNotice>>({});
  const [announcement, setAnnouncement] = useState('');
  const [blockedAnnouncement, setBlockedAnnouncement] = useState('');
  const [reloads, setReloads] = useState(0);

  // Commits run from blur handlers that may hold an older render's closure: they read
  // the newest inputs and session from here.
  const latest = useRef(args);
  latest.current = args;
  const sessionRef = useRef<ReconciliationSession | null>(null);
  const lastSaved = useRef('[]');
  const run = useRef(0);

  const setSession = useCallback((next: ReconciliationSession | null) => {
    sessionRef.current = next;
    setSessionState(next);
  }, []);

  useEffect(() => {
    const mine = ++run.current;
    if (!live) {
      setStatus('idle');
      setSession(null);
      setError(null);
      return;
    }
    setStatus('loading');
    setError(null);
    setSession(null);
    transport.load(String(orderId)).then(
      (loaded) => {
        if (mine !== run.current) return;
        const normalized = normalizeReconciliationSession(loaded);
        lastSaved.current = itemsText(normalized.Items);
        setSession(normalized);
        setStatus('ready');
      },
      (failure) => {
        if (mine !== run.current) return;
        const text = errorText(failure, loadFallback);
        if (text.toLowerCase().includes('no reconciliation recorded')) {
          lastSaved.current = '[]';
          setSession(null);
          setStatus('ready');
          return;
        }
        setError(text);
        setStatus('error');
      },
    );
  }, [transport, orderId, live, reloads, setSession]);

  // Only what decides a line's identity and match takes part; typing a value does not resync.
  const structure = JSON.stringify(
    args.lines.map((l) => [l.clientKey, l.persistedId ?? null, l.dtoAlias ?? null, l.displayNumber, l.quotationItemNo, l.quotationSubNo]),
  );
  useEffect(() => {
    const a = latest.current;
    if (a.readOnly || !live || status !== 'ready' || a.sourceLines === null) return;
    const next = syncReconciliationSession(sessionRef.current, {
      orderId: a.orderId,
      sourceQuotationId: a.sourceQuotationId,
      sourceRevision: a.sourceRevision,
      poVersion: a.poVersion,
      lines: a.lines,
      sourceLines: a.sourceLines,
      actor: a.actor,
      now: new Date().toISOString(),
    });
    if (next !== sessionRef.current) setSession(next);
  }, [structure, args.sourceLines, args.orderId, args.sourceQuotationId, args.sourceRevision, args.poVersion, session, status, live, readOnly, setSession]);

  const announce = useCallback((text: string) => setAnnouncement(text), []);

  const owner = () => {
    const a = latest.current;
    return { orderId: a.orderId, sourceQuotationId: a.sourceQuotationId, sourceRevision: a.sourceRevision, poVersion: a.poVersion };
  };
  const isLive = () => latest.current.sourceState === 'live' && latest.current.orderId > 0;

  // Keeps the notice, announces, and records the item when the commit changed it.
  const settle = useCallback(
    (noticeKey: string, label: string, outcome: CommitOutcome, countOpen: boolean) => {
      setNotices((prev) => ({ ...prev, [noticeKey]: { notice: outcome.notice, validationError: outcome.validationError } }));
      if (outcome.validationError !== null) setAnnouncement(outcome.validationError);
      else if (outcome.notice === 'matched') setAnnouncement(`${label}: matches the Quotation.`);
      if (!outcome.itemChanged || outcome.item === null) return;
      const next = withItem(sessionRef.current ?? emptyReconciliationSession(owner()), outcome.item);
      setSession(next);
      if (outcome.item.Status !== 'unresolved') return;
      if (countOpen) {
        const open = next.Items.filter((i) => i.Status === 'unresolved').length;
        setAnnouncement(`${label}: differs from the Quotation. ${open} ${open === 1 ? 'item' : 'items'} to resolve.`);
      } else {
        setAnnouncement(`${label}: differs from the Quotation.`);
      }
    },
    [setSession],
  );

  const commitField = useCallback(
    (key: string, value?: string, options: CommitOptions = {}): CommitOutcome | null => {
      const a = latest.current;
      if (a.readOnly || !isLive() || a.source === null || !isHeaderFieldKey(key)) return null;
      const outcome = commitHeaderValue(sessionRef.current, {
        key,
        entered: value ?? a.getFieldValue(key),
        sourceValue: key === 'header:paymentTerms' ? a.source.paymentTerms : a.source.incoterms,
        autoKeep: options.autoKeep ?? false,
        actor: a.actor,
        now: new Date().toISOString(),
      });
      settle(key, headerFieldLabels[key], outcome, true);
      return outcome;
    },
    [settle],
  );

  const commitLine = useCallback(
    (clientKey: string, field: LineField, value?: EnteredLineValue, options: CommitOptions = {}): CommitOutcome | null => {
      const a = latest.current;
      if (a.readOnly || !isLive() || a.sourceLines === null) return null;
      const line = a.lines.find((l) => l.clientKey === clientKey);
      if (!line) return null;
      const outcome = commitLineValue(sessionRef.current, {
        line,
        field,
        entered: value,
        sourceLines: a.sourceLines,
        currency: a.currency,
        autoKeep: options.autoKeep ?? false,
        actor: a.actor,
        now: new Date().toISOString(),
      });
      const label = outcome.item?.Label ?? `Line ${line.displayNumber}`;
      const sessionKey = outcome.item?.LineKey ?? clientKey;
      settle(`${sessionKey}:${field}`, label, outcome, false);
      return outcome;
    },
    [settle],
  );

  const acknowledge = useCallback(
    (itemKey: string, kind: 'missing' | 'extra', silent: boolean) => {
      const a = latest.current;
      const current = sessionRef.current;
      if (a.readOnly || current === null) return;
      const next = acknowledgeReconciliationItem(current, itemKey, kind, a.actor, new Date().toISOString());
      if (next === current) return;
      setSession(next);
      if (kind === 'missing') setAnnouncement('Omission acknowledged. It stays recorded on the session.');
      else if (!silent) setAnnouncement('Extra line acknowledged. Unknown references still block Final Save until corrected.');
    },
    [setSession],
  );
  const acknowledgeMissing = useCallback((itemKey: string) => acknowledge(itemKey, 'missing', false), [acknowledge]);
  const acknowledgeExtra = useCallback(
    (itemKey: string, options: { silent?: boolean } = {}) => acknowledge(itemKey, 'extra', options.silent ?? false),
    [acknowledge],
  );

  const persistAfterDraftSave = useCallback(
    async (poVersion: number): Promise<PersistResult> => {
      const a = latest.current;
      const current = sessionRef.current;
      if (a.readOnly || !isLive()) return { ok: true, session: current };
      if (current === null) return { ok: true, session: null };
      if (current.ID > 0 && itemsText(current.Items) === lastSaved.current) return { ok: true, session: current };
      const mine = run.current;
      try {
        const saved = normalizeReconciliationSession(await a.transport.save(String(a.orderId), { ...current, POVersion: poVersion }));
        if (mine !== run.current) return { ok: true, session: sessionRef.current };
        lastSaved.current = itemsText(saved.Items);
        setSession(saved);
        return { ok: true, session: saved, version: saved.POVersion };
      } catch (failure) {
        return { ok: false, error: errorText(failure, saveFallback), session: sessionRef.current };
      }
    },
    [setSession],
  );

  const reload = useCallback(() => setReloads((n) => n + 1), []);

  const blockers = useMemo(
    () => reconciliationBlockers(session, args.lines, args.sourceLines),
    [session, structure, args.sourceLines],
  );

  return {
    status,
    error,
    session,
    items: session?.Items ?? [],
    notices,
    commitField,
    commitLine,
    acknowledgeMissing,
    acknowledgeExtra,
    blockers,
    blockingCount: blockers.length,
    persistAfterDraftSave,
    reload,
    announce,
    announcement,
    blockedAnnouncement,
    setBlockedAnnouncement,
  };
}
