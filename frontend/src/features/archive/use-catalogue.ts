import { useEffect, useState } from 'react';
import type { CurrencyRow } from '../../lib/money';

/**
 * The currency catalogue, asked once per screen unless the caller already holds it
 * (given, even as null, means the caller's answer stands and nothing is asked).
 * Without it amounts use the page's currency.
 */
export function useCatalogue(
  load: () => Promise<readonly CurrencyRow[] | null | undefined>,
  given: readonly CurrencyRow[] | null | undefined,
): readonly CurrencyRow[] | null {
  const [loaded, setLoaded] = useState<readonly CurrencyRow[] | null>(null);
  const ask = given === undefined;
  useEffect(() => {
    if (!ask) return;
    let live = true;
    // A failed catalogue is silent: the page's currency stays in charge.
    Promise.resolve()
      .then(load)
      .then(
        (rows) => {
          if (live) setLoaded(rows ?? null);
        },
        () => {},
      );
    return () => {
      live = false;
    };
    // Asked once: the catalogue does not change while a screen is open.
  }, [ask]);
  return ask ? loaded : given;
}
