import type { ReactNode } from 'react';

export interface SectionHeaderProps {
  title: ReactNode;
  hint?: ReactNode;
  action?: ReactNode;
}

export function SectionHeader({ title, hint, action }: SectionHeaderProps) {
  return (
    <div className="mb-3 flex items-center gap-3">
      <h2 className="text-caption font-medium uppercase tracking-[0.14em] text-ink-500">{title}</h2>
      <div aria-hidden="true" className="h-px flex-1 bg-rule" />
      {hint !== undefined && hint !== null && hint !== '' && <span className="text-caption tnum text-ink-500">{hint}</span>}
      {action}
    </div>
  );
}
