import { Badge } from './badge';
import { Button } from './button';
import { IconCheck } from './icons';
import { Notice } from './notice';

export function SaveStatus({ state }: { state: string }) {
  return (
    <span role="status" className="inline-flex items-center">
      {state === 'saving' ? (
        <Badge tone="internal">Saving…</Badge>
      ) : state === 'dirty' ? (
        <Badge tone="accent">Unsaved changes</Badge>
      ) : (
        <span className="inline-flex items-center gap-1 text-caption text-ink-400">
          <IconCheck size={12} />
          Saved
        </span>
      )}
    </span>
  );
}

export interface SaveButtonProps {
  label: string;
  busyLabel: string;
  busy: boolean;
  state: string;
  onSave: () => void;
  /** Why the form cannot be saved yet; shown instead of the save state. */
  invalid?: string;
  error?: string;
  hint?: string;
  disabled?: boolean;
}

export function SaveButton({ label, busyLabel, busy, state, onSave, invalid, error, hint, disabled = false }: SaveButtonProps) {
  const blocked = Boolean(invalid);
  return (
    <div className="mt-3">
      <div className="flex flex-wrap items-center gap-3">
        <Button variant="primary" onClick={onSave} disabled={busy || disabled || blocked}>
          {busy ? busyLabel : label}
        </Button>
        {blocked ? <span className="text-caption text-ink-500">{invalid}</span> : <SaveStatus state={state} />}
      </div>
      {error ? (
        <Notice tone="danger" className="mt-2">
          {error}
        </Notice>
      ) : hint ? (
        <p className="mt-2 text-caption text-ink-400">{hint}</p>
      ) : null}
    </div>
  );
}
