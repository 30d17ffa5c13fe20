import { useEffect, useState } from 'react';

// A transfer on the same machine is done before the first question; one over a slow link (minutes
// for a backup) says how far it has come about once a second.
export const transferProgressEveryMs = 1000;

/**
 * How far a transfer has come, in `words`, asked of the host with `ask` while `pending`: the host
 * answers each call on a thread of its own, so the question is answered while the transfer's own
 * call still waits. Null until a moment has passed and some of it has moved. `ask` and `words`
 * are the same functions from one drawing to the next.
 */
export function useTransferProgress<T>(
  pending: boolean,
  ask: () => Promise<T>,
  words: (progress: T) => string | null,
): string | null {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!pending) return;
    let live = true;
    let asking = false;
    const timer = setInterval(() => {
      if (asking) return; // a host slow to answer is not asked again meanwhile
      asking = true;
      Promise.resolve()
        .then(ask)
        .then(
          (progress) => {
            asking = false;
            if (live) setText(words(progress));
          },
          () => {
            asking = false;
          },
        );
    }, transferProgressEveryMs);
    return () => {
      live = false;
      clearInterval(timer);
      setText(null);
    };
  }, [pending, ask, words]);
  return text;
}
