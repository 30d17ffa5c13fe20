// The guarded deletion dialog: its frame, heading and the buttons that close or confirm it.
import { useEffect, useRef, type Dispatch } from 'react';
import type { backend } from '../../bindings/models';
import { Button, Modal, Notice } from '../../components';
import {
  canConfirmDeletion,
  deletionDialogTitle,
  selectedDeletionScope,
  type DeletionAction,
  type DeletionState,
  type DeletionTargetType,
} from './deletion-state';
import { DeletionPreviewBody } from './deletion-preview';
import { useDeletionDialog } from './use-deletion-dialog';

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
  const { state, dispatch, generateChallenge, confirm } = useDeletionDialog(targetType, targetId, onDeleted);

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
          <DeletionPreviewBody state={state} dispatch={dispatch} onGenerateChallenge={onGenerateChallenge} />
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

