import { useEffect, useState } from 'react';
import type { CurrencyRow } from '../../lib/money';

/** The currency catalogue, asked once per screen; without it amounts use the page's currency. */
export function useCatalogue(load: () => Promise<readonly CurrencyRow[] | null | undefined>): readonly CurrencyRow[] | null {
  const [catalogue, setCatalogue] = useState<readonly CurrencyRow[] | null>(null);
  useEffect(() => {
    let live = true;
    // A failed or missing catalogue is silent: the page's currency stays in charge.
    Promise.resolve()
      .then(load)
      .then(
        (rows) => {
          if (live) setCatalogue(rows ?? null);
        },
        () => {},
      );
    return () => {
      live = false;
    };
    // Asked once: the catalogue does not change while a screen is open.
  }, []);
  return catalogue;
}
