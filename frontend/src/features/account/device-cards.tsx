// What belongs to this computer rather than the account: the app's version and updates, and
// the folder exports start in.
import { useEffect, useState } from 'react';
import type { backend } from '../../bindings/models';
import { PickDirectory } from '../../bindings/quotation';
import { BrowserOpenURL } from '../../bindings/runtime';
import { CheckForUpdates, Version } from '../../bindings/update-api';
import { Button, Notice, cx, inputClass, useBusyAction, useToast } from '../../components';
import { errorText } from '../../lib/error-text';
import { exportDirKey, updateCheckFailureText, updateStatusText } from './account-settings';
import { Footnote, Row, SettingsSection, call } from './settings-card';

export function UpdatesCard() {
  const { pushToast } = useToast();
  const [version, setVersion] = useState('');
  const [result, setResult] = useState<backend.UpdateInfo | null>(null);
  const action = useBusyAction();
  const { busy, error } = action;

  useEffect(() => {
    let live = true;
    call(() => Version()).then(
      (v) => live && setVersion(v ?? ''),
      () => live && setVersion(''),
    );
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    if (busy) return;
    await action.run(
      async () => {
        const info = await call(() => CheckForUpdates());
        setResult(info);
        if (info?.Current) setVersion(info.Current);
        if (!info?.UpdateAvailable) pushToast('success', "You're on the latest version.");
      },
      (failure) => updateCheckFailureText(errorText(failure, "We couldn't check for updates.")),
    );
  };

  const download = result?.UpdateAvailable
    ? result.DownloadURL
      ? { label: 'Download update', url: result.DownloadURL }
      : result.NotesURL
        ? { label: "See what's new", url: result.NotesURL }
        : null
    : null;

  return (
    <SettingsSection title="App updates">
      {error && <Notice tone="danger">{error}</Notice>}
      <dl>
        <Row label="Current version">{version || 'dev'}</Row>
        {result && (
          <>
            <Row label="Latest version">{result.Latest || 'unknown'}</Row>
            <Row label="Status">{updateStatusText(result)}</Row>
          </>
        )}
      </dl>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" disabled={busy} onClick={() => void check()}>
          {busy ? 'Checking…' : result ? 'Check again' : 'Check for updates'}
        </Button>
        {download && (
          <Button size="sm" variant="primary" onClick={() => BrowserOpenURL(download.url)}>
            {download.label}
          </Button>
        )}
      </div>
      <Footnote>Kivo checks once per launch. Download the installer for your system — it handles the rest.</Footnote>
    </SettingsSection>
  );
}

function readExportDir(): string {
  try {
    return window.localStorage.getItem(exportDirKey) ?? '';
  } catch {
    return '';
  }
}

export function ExportFolderCard() {
  const { pushToast } = useToast();
  const [folder, setFolder] = useState(readExportDir);
  const [browsing, setBrowsing] = useState(false);

  const browse = async () => {
    if (browsing) return;
    setBrowsing(true);
    try {
      const chosen = await call(() => PickDirectory());
      if (chosen) setFolder(chosen);
    } catch {
      // A cancelled dialog answers as a failure too; the field simply stays as it was.
    } finally {
      setBrowsing(false);
    }
  };

  const save = () => {
    const value = folder.trim();
    try {
      if (value === '') window.localStorage.removeItem(exportDirKey);
      else window.localStorage.setItem(exportDirKey, value);
    } catch {
      pushToast('error', "We couldn't save this setting on this device.");
      return;
    }
    pushToast('success', value === '' ? 'Export folder cleared.' : 'Export folder saved.');
  };

  return (
    <SettingsSection title="Export folder">
      <p className="text-small text-ink-700">
        The starting folder of the export save dialog. Leave empty to use the system default.
      </p>
      <input
        type="text"
        aria-label="Default export folder"
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        placeholder="/Users/you/Documents/Quotations"
        value={folder}
        onChange={(e) => setFolder(e.target.value)}
        className={cx(inputClass, 'font-mono text-small')}
      />
      <div className="flex flex-wrap gap-2">
        <Button size="sm" disabled={browsing} onClick={() => void browse()}>
          {browsing ? 'Browsing…' : 'Browse…'}
        </Button>
        <Button size="sm" variant="primary" onClick={save}>
          Save folder
        </Button>
        {folder !== '' && (
          <Button size="sm" variant="ghost" onClick={() => setFolder('')}>
            Clear
          </Button>
        )}
      </div>
      <Footnote>
        Stored on this device only. Exports still ask where to save every time; a missing folder falls back to the system
        default.
      </Footnote>
    </SettingsSection>
  );
}
