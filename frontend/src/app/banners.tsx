import { Button, Card, IconAlert, Notice } from '../components';
import { recoveryBannerText } from './recovery';
import { expiryBannerText } from './session';

export function SessionExpiryBanner({
  minutesLeft,
  busy,
  error,
  onRenew,
}: {
  minutesLeft: number;
  busy: boolean;
  error: string | null;
  onRenew: () => void;
}) {
  const text = expiryBannerText(minutesLeft);
  return (
    <Notice tone="info">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <p className="min-w-0 flex-1">{error ? `${text} ${error}` : text}</p>
        <Button size="xs" variant="primary" disabled={busy} onClick={onRenew}>
          {busy ? 'Extending…' : 'Stay signed in'}
        </Button>
      </div>
    </Notice>
  );
}

export function RecoveryBanner({
  label,
  busy,
  error,
  onRestore,
  onDiscard,
}: {
  label: string;
  busy: boolean;
  error: string | null;
  onRestore: () => void;
  onDiscard: () => void;
}) {
  return (
    <Notice tone="info">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <p className="min-w-0 flex-1">{recoveryBannerText(label, error)}</p>
        <div className="flex shrink-0 items-center gap-2">
          <Button size="xs" variant="primary" disabled={busy} onClick={onRestore}>
            {busy ? 'Restoring…' : 'Restore'}
          </Button>
          <Button size="xs" variant="ghost" disabled={busy} onClick={onDiscard}>
            Discard
          </Button>
        </div>
      </div>
    </Notice>
  );
}

/** Shown instead of amounts when the company currency's row cannot be found. */
export function CurrencyUnavailableCard({ code, onRetry }: { code: string; onRetry: () => void }) {
  return (
    <Card className="flex items-start gap-3 p-5">
      <IconAlert size={20} className="mt-0.5 shrink-0 text-danger-500" />
      <div className="min-w-0 flex-1">
        <h2 className="text-lead font-semibold text-ink-900">Amounts are hidden</h2>
        <p className="mt-1 text-small text-ink-700">
          The company currency is {code}, but the currency list could not be loaded, so Kivo cannot tell which
          denomination these figures are in. Nothing is shown rather than the wrong symbol. Saved work is not affected.
        </p>
        <Button className="mt-3" variant="primary" size="sm" onClick={onRetry}>
          Try again
        </Button>
      </div>
    </Card>
  );
}
