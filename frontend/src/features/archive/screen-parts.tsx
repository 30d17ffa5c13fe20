// Pieces the archive and drafts lists share: the page header, the loading rows and
// the error and empty cards that take the list's place.
import type { ReactNode } from 'react';
import { Button } from '../../components';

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

export function LoadingRows({ label, rows = 4 }: { label: string; rows?: number }) {
  return (
    <div role="status" aria-label={label} className="flex flex-col gap-2 p-4">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="h-10 w-full animate-pulse rounded-lg bg-paper-muted" />
      ))}
    </div>
  );
}

export function LoadFailed({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div className="flex flex-col items-center gap-3 px-6 py-10 text-center">
      <p role="alert" className="max-w-[448px] text-small text-danger-700">
        {message}
      </p>
      <Button size="sm" onClick={onRetry}>
        Try again
      </Button>
    </div>
  );
}

export function EmptyList({ title, text, action }: { title: string; text: string; action: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-3 px-6 py-10 text-center">
      <div>
        <h3 className="text-lead font-semibold text-ink-900">{title}</h3>
        <p className="mt-1 max-w-[448px] text-small text-ink-500">{text}</p>
      </div>
      {action}
    </div>
  );
}

export const tableHeadClass = 'whitespace-nowrap px-4 py-2.5 text-left text-micro font-medium uppercase tracking-[0.14em] text-ink-500';
export const tableCellClass = 'px-4 py-3 align-top text-small';
