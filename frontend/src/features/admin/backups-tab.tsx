import { useState } from 'react';
import { DownloadBackup, RestoreBackup } from '../../bindings/admin-api';
import type { backend } from '../../bindings/models';
import { Button, Card, Notice, SectionHeader, inputClass, useToast } from '../../components';
import { errorText, markEveryoneSignedOut } from '../../lib/error-text';
import { forgetSessionMemory } from '../../lib/session-memory';

export const isRestoreArmed = (typed: string) => typed.trim().toUpperCase() === 'RESTORE';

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

  const download = () => {
    if (busy) return;
    setBusy(true);
    DownloadBackup()
      .then(
        (path) => pushToast('success', `Backup saved to ${path}.`),
        (failure) => {
          // Closing the save dialog is a choice, not a failure worth a red toast.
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
      <Button className="mt-4" onClick={download} disabled={busy}>
        {busy ? 'Preparing…' : 'Download latest backup'}
      </Button>
    </Card>
  );
}

function RestoreCard() {
  const { pushToast } = useToast();
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<backend.RestoreResult | null>(null);
  const armed = isRestoreArmed(typed);

  const restore = () => {
    if (busy || !armed) return;
    setBusy(true);
    setResult(null);
    RestoreBackup()
      .then(
        (r) => {
          // The restore ended this session too; the page hears of it at its next check. What the
          // screens kept for coming back was read before the restore: it goes now, before any of
          // them can show it again on the way to the sign-in screen.
          forgetSessionMemory();
          markEveryoneSignedOut(true);
          setResult(r);
          setTyped('');
          pushToast(
            'success',
            `Restore complete: ${r.Quotations} quotations, ${r.Revisions} revisions. Everyone has been signed out — sign in again.`,
          );
        },
        (failure) => {
          pushToast('error', errorText(failure, "We couldn't restore the backup."));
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
      <Button className="mt-3" variant="danger" onClick={restore} disabled={busy || !armed}>
        {busy ? 'Restoring… (this takes a while)' : 'Select backup and restore'}
      </Button>
      {result && (
        <p role="status" className="mt-3 text-small text-ink-700">
          Restored {result.Quotations} quotations and {result.Revisions} revisions. Safety snapshot:{' '}
          <em className="font-medium text-ink-900">{result.SafetySnapshot}</em>. Sign in again to continue.
        </p>
      )}
    </Card>
  );
}
