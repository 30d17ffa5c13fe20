import { useCallback, useEffect, useRef, useState } from 'react';
import { GetChangelog, Version } from '../../bindings/update-api';
import type { ChangelogVersion } from './changelog';
import { pageStorage } from './update-state';
import { decideWhatsNew, seenVersionKey } from './whats-new';

/** The release notes to show once after an update; every failure is silent. */
export function useWhatsNew(enabled: boolean) {
  const [notes, setNotes] = useState<ChangelogVersion[]>([]);
  const enabledRef = useRef(enabled);
  enabledRef.current = enabled;

  useEffect(() => {
    if (!enabled) {
      setNotes([]);
      return;
    }
    let live = true;
    void (async () => {
      let running: string;
      let changelog: string;
      try {
        [running, changelog] = await Promise.all([Version(), GetChangelog()]);
      } catch {
        return;
      }
      const storage = pageStorage();
      let seen: string | null;
      try {
        if (storage === null) return;
        seen = storage.getItem(seenVersionKey);
      } catch {
        return;
      }
      const decision = decideWhatsNew(running, changelog, seen);
      if (decision.kind === 'first-run') {
        try {
          storage.setItem(seenVersionKey, decision.store);
        } catch {
          // The next sign-in tries again.
        }
      } else if (decision.kind === 'show' && live && enabledRef.current) {
        setNotes(decision.notes);
      }
    })();
    return () => {
      live = false;
    };
  }, [enabled]);

  const dismiss = useCallback(() => {
    setNotes([]);
    void Version()
      .then((v) => pageStorage()?.setItem(seenVersionKey, v))
      .catch(() => {});
  }, []);

  return { notes, dismiss };
}
