// The update check's state as the page keeps it: the host's answer plus whether it
// was checked and whether it came from the cache while offline; the cached copy of the
// last good answer; and which latest versions the user has dismissed.
import { formatVersionLabel } from '../../lib/version';

export interface UpdateState {
  Current: string;
  Latest: string;
  NotesURL: string;
  DownloadURL: string;
  UpdateAvailable: boolean;
  Required: boolean;
  checked: boolean;
  offline: boolean;
}

export const updateStateKey = 'kivo-update-state';
export const dismissedKey = (latest: string) => `kivo-update-dismissed-${latest}`;

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function fromUpdateInfo(info: Partial<Record<keyof UpdateState, unknown>>, offline: boolean): UpdateState {
  return {
    Current: text(info.Current),
    Latest: text(info.Latest),
    NotesURL: text(info.NotesURL),
    DownloadURL: text(info.DownloadURL),
    UpdateAvailable: info.UpdateAvailable === true,
    Required: info.Required === true,
    checked: true,
    offline,
  };
}

/** A failure that reads like the network, not the service, answering. */
export function isOfflineFailure(message: string): boolean {
  return /reach|network|fetch|failed|econn|timeout/i.test(message);
}

export function storeUpdateState(storage: Storage | null, state: UpdateState): void {
  try {
    storage?.setItem(updateStateKey, JSON.stringify({ ...state, checked: true, offline: false }));
  } catch {
    // The cache only helps an offline start; losing it costs nothing now.
  }
}

/** The cached state marked offline, or null unless it is JSON with a text Latest. */
export function readCachedUpdateState(storage: Storage | null): UpdateState | null {
  try {
    const raw = storage?.getItem(updateStateKey);
    if (raw == null) return null;
    const value: unknown = JSON.parse(raw);
    if (value === null || typeof value !== 'object' || typeof (value as { Latest?: unknown }).Latest !== 'string') return null;
    return fromUpdateInfo(value as Record<string, unknown>, true);
  } catch {
    return null;
  }
}

export function isDismissed(storage: Storage | null, latest: string): boolean {
  if (latest === '') return true;
  try {
    return storage?.getItem(dismissedKey(latest)) === '1';
  } catch {
    return false;
  }
}

export function rememberDismissed(storage: Storage | null, latest: string): void {
  if (latest === '') return;
  try {
    storage?.setItem(dismissedKey(latest), '1');
  } catch {
    // The banner comes back next time; nothing else is lost.
  }
}

export function updateBannerText(state: UpdateState): string {
  const current = formatVersionLabel(state.Current);
  const latest = formatVersionLabel(state.Latest);
  const head = state.Required
    ? `This Kivo (${current}) is below the minimum supported version. Please update to ${latest} to keep working.`
    : `Kivo ${latest} is available (you have ${current}).`;
  const offline = state.offline ? 'Last checked while offline. ' : '';
  const how = state.DownloadURL
    ? 'Download the installer for your system — it handles the rest.'
    : 'See the release notes to download it.';
  return `${head} ${offline}${how}`;
}

/** The address the update button opens: the download, else the notes, else none. */
export function updateTarget(state: { DownloadURL: string; NotesURL: string }): string | null {
  return state.DownloadURL || state.NotesURL || null;
}

/** The page's local storage, or null where the browser refuses it. */
export function pageStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
