// The frame every account settings card shares, and how the cards call the host.
import { useCallback, type ReactNode } from 'react';
import { Button, Card, SectionHeader, cx, useToast } from '../../components';
import { cardErrorText } from '../../lib/error-text';

// Host calls are made through this so a call that throws at once fails like one that rejects.
export function call<T>(run: () => Promise<T>): Promise<T> {
  return Promise.resolve().then(run);
}

/** A failure's text for the card's notice, also raised as a toast. */
export function useToastedFailure() {
  const { pushToast } = useToast();
  return useCallback(
    (fallback: string) => (failure: unknown) => {
      const text = cardErrorText(failure, fallback);
      pushToast('error', text);
      return text;
    },
    [pushToast],
  );
}

export function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="text-small font-medium text-ink-800">
        {label}
      </label>
      {children}
    </div>
  );
}

export function SettingsSection({ title, className, children }: { title: string; className?: string; children: ReactNode }) {
  return (
    <Card className={cx('flex flex-col gap-4 p-6', className)}>
      <SectionHeader title={title} />
      {children}
    </Card>
  );
}

export function Footnote({ children }: { children: ReactNode }) {
  return <p className="text-caption text-ink-500">{children}</p>;
}

export function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex items-baseline justify-between gap-3 border-t border-rule py-2 text-small first:border-t-0">
      <dt className="text-ink-500">{label}</dt>
      <dd className="text-right text-ink-900">{children}</dd>
    </div>
  );
}

/** Asks once more before an action that cannot be taken back from here. */
export function Confirm({
  question,
  confirmLabel,
  cancelLabel,
  busy,
  onConfirm,
  onCancel,
}: {
  question: string;
  confirmLabel: string;
  cancelLabel: string;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  return (
    <div className="flex flex-col gap-3 rounded-lg border border-danger-200 bg-danger-50 p-4">
      <p className="text-small text-danger-800">{question}</p>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" variant="danger" disabled={busy} onClick={onConfirm}>
          {confirmLabel}
        </Button>
        <Button size="sm" variant="ghost" onClick={onCancel}>
          {cancelLabel}
        </Button>
      </div>
    </div>
  );
}
