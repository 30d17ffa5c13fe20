import { useEffect, useState } from 'react';
import { ListProgress } from '../../bindings/quotation';
import { listProgressText } from './list-progress';

// A list read on the same machine is done before the first question; one coming over a slow link
// (minutes for a large archive) says how far it has come about once a second.
export const listProgressEveryMs = 1000;

/**
 * How far the archive list being read has come, asked of the host while `pending`: the host
 * answers each call on a thread of its own, so the question is answered while the list's own call
 * still waits. Null until a moment has passed and some of the list has come.
 */
export function useListProgress(pending: boolean): string | null {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!pending) return;
    let live = true;
    let asking = false;
    const timer = setInterval(() => {
      if (asking) return; // a host slow to answer is not asked again meanwhile
      asking = true;
      Promise.resolve()
        .then(ListProgress)
        .then(
          (bytes) => {
            asking = false;
            if (live) setText(listProgressText(bytes));
          },
          () => {
            asking = false;
          },
        );
    }, listProgressEveryMs);
    return () => {
      live = false;
      clearInterval(timer);
      setText(null);
    };
  }, [pending]);
  return text;
}
