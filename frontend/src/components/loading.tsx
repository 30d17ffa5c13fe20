// Placeholders that hold a card's or a list's place while it loads; each is one status for
// assistive technology, named by what is loading.

/** A pulsing block shown while a list or card loads. */
export function Pulse({ label, className = 'h-24' }: { label: string; className?: string }) {
  return <div role="status" aria-label={label} className={`${className} animate-pulse rounded-lg bg-paper-muted`} />;
}

/** Pulsing rows the height of a table row, shown while a list loads; `detail` says how far it has come. */
export function LoadingRows({ label, rows = 4, detail }: { label: string; rows?: number; detail?: string | null }) {
  return (
    <div role="status" aria-label={label} className="flex flex-col gap-2 p-4">
      {Array.from({ length: rows }, (_, i) => (
        <div key={i} className="h-10 w-full animate-pulse rounded-lg bg-paper-muted" />
      ))}
      {detail && <p className="text-caption text-ink-500 tnum">{detail}</p>}
    </div>
  );
}
