// Which release notes to show after an update: the versions above the one last
// acknowledged on this device and not above the running one.
import { parseChangelog, type ChangelogVersion } from './changelog';
import { compareVersions, parsePlainVersion } from './versions';

export const seenVersionKey = 'kivo-seen-version';

export type WhatsNewDecision =
  | { kind: 'none' }
  /** A first run on this device: remember the running version, show nothing. */
  | { kind: 'first-run'; store: string }
  | { kind: 'show'; notes: ChangelogVersion[] };

export function decideWhatsNew(running: string, changelog: string, seen: string | null): WhatsNewDecision {
  if (parsePlainVersion(running) === null || changelog.trim() === '') return { kind: 'none' };
  if (seen === null) return { kind: 'first-run', store: running };
  if (compareVersions(seen, running) >= 0) return { kind: 'none' };
  const notes = parseChangelog(changelog).filter(
    (v) => parsePlainVersion(v.version) !== null && compareVersions(v.version, seen) > 0 && compareVersions(v.version, running) <= 0,
  );
  return notes.length === 0 ? { kind: 'none' } : { kind: 'show', notes };
}
