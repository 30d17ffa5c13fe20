import { useState } from 'react';
import { DownloadBackup, DownloadBackupProgress, RestoreBackup, RestoreBackupProgress } from '../../bindings/admin-api';
import type { backend } from '../../bindings/models';
import { Button, Card, Notice, SectionHeader, inputClass, useToast } from '../../components';
import { useTransferProgress } from '../../components/use-transfer-progress';
import { countText } from '../../lib/count';
import { cardErrorText, errorText, markEveryoneSignedOut } from '../../lib/error-text';
import { forgetSessionMemory } from '../../lib/session-memory';
import { transferProgressText } from '../../lib/transfer-progress';

export const isRestoreArmed = (typed: string) => typed.trim().toUpperCase() === 'RESTORE';

// What the host answers when its file dialog was closed without a choice: nothing went wrong.
const isDialogClosed = (failure: unknown) => failure === 'user cancelled';

const downloadProgressText = ({ Received, Total }: backend.TransferProgress) =>
  transferProgressText(Received, Total, 'received');

/** The backup's bytes as they go; once all have gone, the service is still restoring from them. */
function restoreProgressText({ Sent, SendTotal }: backend.TransferProgress): string | null {
  if (SendTotal > 0 && Sent >= SendTotal) return 'Uploaded; the service is restoring…';
  return transferProgressText(Sent, SendTotal, 'sent');
}

const grouped = countText;

/**
 * How the last restore ended. A refusal can come after minutes of upload, long after a notice
 * would have gone, so the card says it until the next attempt, as it says an accepted one.
 */
type RestoreOutcome = { restored: backend.RestoreResult } | { refused: string };

// A button that is busy stays enabled and keeps the focus (a disabled one drops it to the page's
// body, and the notice that follows has nowhere to give it back); its clicks are ignored meanwhile.
const busyLook = 'cursor-not-allowed opacity-60';

export function BackupsTab() {
  return (
    <div className="flex flex-col gap-4">
      <DownloadCard />
      <RestoreCard />
    </div>
  );
}

function DownloadCard() {
  const { pushToast } = useToast();
  const [busy, setBusy] = useState(false);
  const progress = useTransferProgress(busy, DownloadBackupProgress, downloadProgressText);

  const download = () => {
    if (busy) return;
    setBusy(true);
    DownloadBackup()
      .then(
        (path) => pushToast('success', `Backup saved to ${path}.`),
        (failure) => {
          // Closing the save dialog is a choice, not a failure worth a red toast.
          if (isDialogClosed(failure)) return;
          pushToast('error', errorText(failure, "We couldn't download the backup."));
        },
      )
      .finally(() => setBusy(false));
  };

  return (
    <Card className="p-5">
      <SectionHeader title="Database backup" />
      <p className="text-small text-ink-600">
        Download the newest nightly database backup to this machine. To restore one, use the restore section below — it takes a
        safety snapshot first and signs everyone out.
      </p>
      <Button className={busy ? `mt-4 ${busyLook}` : 'mt-4'} onClick={download} aria-disabled={busy || undefined}>
        {busy ? (progress ?? 'Preparing…') : 'Download latest backup'}
      </Button>
    </Card>
  );
}

function RestoreCard() {
  const { pushToast } = useToast();
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<RestoreOutcome | null>(null);
  const progress = useTransferProgress(busy, RestoreBackupProgress, restoreProgressText);
  const armed = isRestoreArmed(typed);

  const restore = () => {
    if (busy || !armed) return;
    setBusy(true);
    // The last outcome stays through a file dialog closed without a choice: nothing was tried.
    const before = outcome;
    setOutcome(null);
    RestoreBackup()
      .then(
        (r) => {
          // The restore ended this session too; the page hears of it at its next check. What the
          // screens kept for coming back was read before the restore: it goes now, before any of
          // them can show it again on the way to the sign-in screen.
          forgetSessionMemory();
          markEveryoneSignedOut(true);
          setOutcome({ restored: r });
          setTyped('');
          pushToast(
            'success',
            `Restore complete: ${grouped(r.Quotations)} quotations, ${grouped(r.Revisions)} revisions. Everyone has been signed out — sign in again.`,
          );
        },
        (failure) => {
          if (isDialogClosed(failure)) {
            setOutcome(before);
            return;
          }
          const refused = cardErrorText(failure, "We couldn't restore the backup.");
          setOutcome({ refused });
          pushToast('error', refused);
        },
      )
      .finally(() => setBusy(false));
  };

  return (
    <Card className="admin-danger-edge p-5">
      <SectionHeader title="Restore database" />
      <Notice tone="danger">
        Restoring replaces the entire database with the selected backup. A safety snapshot of the current state is taken first,
        and <strong>everyone is signed out immediately</strong> — including you. Coordinate with the team before proceeding.
      </Notice>
      <label className="mt-4 flex max-w-[420px] flex-col gap-1 text-small text-ink-700">
        Type RESTORE to arm the restore button
        <input
          className={`${inputClass} font-mono`}
          placeholder="RESTORE"
          autoComplete="off"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
      </label>
      <Button
        className={busy ? `mt-3 ${busyLook}` : 'mt-3'}
        variant="danger"
        onClick={restore}
        aria-disabled={busy || undefined}
        disabled={!busy && !armed}
      >
        {busy ? (progress ?? 'Restoring… (this takes a while)') : 'Select backup and restore'}
      </Button>
      {outcome && 'restored' in outcome && (
        <p role="status" className="mt-3 text-small text-ink-700">
          Restored {grouped(outcome.restored.Quotations)} quotations and {grouped(outcome.restored.Revisions)} revisions.
          Safety snapshot: <em className="font-medium text-ink-900">{outcome.restored.SafetySnapshot}</em>. Sign in again
          to continue.
        </p>
      )}
      {outcome && 'refused' in outcome && (
        <p role="alert" className="mt-3 text-small text-danger-700">
          {outcome.refused}
        </p>
      )}
    </Card>
  );
}
