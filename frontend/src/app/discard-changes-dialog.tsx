import { Button, Modal } from '../components';
import { savedDraftDescription } from './guard';

export interface DiscardChangesDialogProps {
  onKeepEditing: () => void;
  onDiscard: () => void;
  returnFocus?: HTMLElement | null;
  description?: string;
}

/** Asks before unsaved work is left behind; Escape keeps editing. */
export function DiscardChangesDialog({
  onKeepEditing,
  onDiscard,
  returnFocus,
  description = savedDraftDescription,
}: DiscardChangesDialogProps) {
  return (
    <Modal
      label="Discard unsaved changes?"
      role="alertdialog"
      onEscape={onKeepEditing}
      returnFocus={returnFocus}
      className="w-full max-w-[448px] rounded-xl border border-danger-200 bg-white p-6 shadow-pop"
    >
      <h2 className="text-title font-semibold text-ink-900">Discard unsaved changes?</h2>
      <p className="mt-2 text-small text-ink-700">{description}</p>
      <div className="mt-5 flex justify-end gap-2">
        <Button variant="secondary" onClick={onKeepEditing}>
          Keep editing
        </Button>
        <Button variant="danger" onClick={onDiscard}>
          Discard changes
        </Button>
      </div>
    </Modal>
  );
}
