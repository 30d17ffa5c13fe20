// Someone saved the purchase order since it was loaded. The user decides: keep typing,
// overwrite the draft, or carry the working copy into a correction of the saved record.
import type { backend } from '../../../bindings/models';
import { Button, Modal } from '../../../components';
import { conflictMessage, formatServiceTimestamp } from '../record-text';

export interface PurchaseOrderConflictDialogProps {
  conflict: backend.PurchaseOrderConflictDTO;
  overwriting: boolean;
  savedTransition: boolean;
  onCancel: () => void;
  onCorrectSaved: () => void;
  onOverwrite: () => void;
}

export function PurchaseOrderConflictDialog({ conflict, overwriting, savedTransition, onCancel, onCorrectSaved, onOverwrite }: PurchaseOrderConflictDialogProps) {
  const at = formatServiceTimestamp(conflict.UpdatedAt ?? '');
  return (
    <Modal label="This purchase order changed" role="alertdialog" onEscape={onCancel} className="w-full max-w-[640px] rounded-xl bg-white p-6 shadow-pop">
      <h2 className="text-title font-semibold text-ink-900">This purchase order changed</h2>
      <p className="mt-2 text-small text-ink-700">{conflictMessage(conflict, savedTransition)}</p>
      <dl className="mt-3 flex flex-col gap-1 text-small text-ink-700">
        <div className="tnum">{`Current version: ${conflict.CurrentVersion}`}</div>
        {at !== '' && <div className="tnum">{`Saved at: ${at}`}</div>}
      </dl>
      <p className="mt-3 text-caption text-ink-500">
        {savedTransition
          ? 'Cancel keeps everything you have typed. Correct saved record carries your working copy into the correction form, where a reason is required and the replaced values are kept in the history.'
          : 'Cancel keeps everything you have typed. Overwrite applies your working copy to the current record and keeps the replaced values in the correction history.'}
      </p>
      <div className="mt-5 flex flex-wrap justify-end gap-2">
        <Button size="sm" aria-label="Cancel and keep editing" onClick={onCancel}>
          Cancel
        </Button>
        {savedTransition ? (
          <Button size="sm" variant="primary" disabled={overwriting} onClick={onCorrectSaved}>
            {overwriting ? 'Opening the correction…' : 'Correct saved record'}
          </Button>
        ) : (
          <Button size="sm" variant="primary" disabled={overwriting} onClick={onOverwrite}>
            {overwriting ? 'Overwriting…' : 'Overwrite'}
          </Button>
        )}
      </div>
    </Modal>
  );
}
