// The editor page's actions as the shell shows them: Save, Final Save with its gate, and Cancel.
// The callbacks handed to the shell stay the same objects; they reach the page's latest handlers.
import { useEffect, useMemo, useRef } from 'react';
import type { CurrencyRow } from '../../../lib/money';
import type { PurchaseOrderEditorPageProps } from './editor-page-model';
import { finalSaveBlockedMessage } from './editor-lines';
import type { PurchaseOrderEditorState } from './editor-state';
import type { EditorPhase } from './use-source-review';
import type { PurchaseOrderReconciliation } from './use-reconciliation-session';
import { purchaseOrderValidationIssues } from './write-input';

export interface ShellActionsArgs {
  props: PurchaseOrderEditorPageProps;
  state: PurchaseOrderEditorState;
  stateRef: { readonly current: PurchaseOrderEditorState };
  currency: CurrencyRow;
  reconciliation: PurchaseOrderReconciliation;
  correcting: boolean;
  phase: EditorPhase;
  dirty: boolean;
  reviewLoading: boolean;
  save: (expectedVersion: number, overwrite: boolean) => Promise<void>;
  startFinalSave: () => Promise<void>;
  blockedActivate: () => void;
}

export function useShellActions(args: ShellActionsArgs) {
  const { props, state, stateRef, currency, reconciliation, correcting, phase, dirty, reviewLoading, save, startFinalSave, blockedActivate } = args;
  const actionsInShell = props.actionsInShell ?? false;
  const issues = useMemo(() => purchaseOrderValidationIssues(state, currency), [state, currency]);
  const gateCount = issues.length + reconciliation.blockingCount;
  const gateMessage = finalSaveBlockedMessage([...issues.map((i) => i.label), ...reconciliation.blockers.map((b) => b.label)]);

  const handlers = useRef({ save, startFinalSave, blockedActivate, onCancel: props.onCancel });
  handlers.current = { save, startFinalSave, blockedActivate, onCancel: props.onCancel };
  const stable = useMemo(
    () => ({
      onSave: () => void handlers.current.save(stateRef.current.version, false),
      onFinalSave: () => void handlers.current.startFinalSave(),
      onCancel: () => handlers.current.onCancel?.(),
      onBlockedActivate: () => handlers.current.blockedActivate(),
    }),
    [],
  );
  const onShellActions = useRef(props.onShellActions);
  onShellActions.current = props.onShellActions;
  const shellMode = correcting ? 'correction' : 'draft';
  const sourceLess = state.sourceState !== 'live';
  useEffect(() => {
    if (!actionsInShell || phase !== 'entry') {
      onShellActions.current?.(null);
      return;
    }
    onShellActions.current?.({
      mode: shellMode,
      dirty,
      saving: state.saving,
      reviewLoading,
      sourceLess,
      unresolvedCount: gateCount,
      blockedMessage: gateCount > 0 ? gateMessage : null,
      ...stable,
    });
  }, [actionsInShell, phase, shellMode, dirty, state.saving, reviewLoading, sourceLess, gateCount, gateMessage, stable]);
  useEffect(() => () => onShellActions.current?.(null), []);

  return { gateCount, gateMessage };
}
