// Pieces the archive and drafts lists share: the page header and the table's cell styles.
import type { ReactNode } from 'react';

export function PageHeader({ title, hint, actions }: { title: ReactNode; hint: ReactNode; actions?: ReactNode }) {
  return (
    <header className="mb-5 flex flex-wrap items-start justify-between gap-4">
      <div className="min-w-0 flex-1 max-w-[760px]">
        <h2 className="text-title font-semibold text-ink-950">{title}</h2>
        <p className="mt-1 text-small text-ink-500">{hint}</p>
      </div>
      {actions && <div className="flex shrink-0 flex-wrap items-center gap-2">{actions}</div>}
    </header>
  );
}

export const tableHeadClass = 'whitespace-nowrap px-4 py-2.5 text-left text-micro font-medium uppercase tracking-[0.14em] text-ink-500';
export const tableCellClass = 'px-4 py-3 align-top text-small';
