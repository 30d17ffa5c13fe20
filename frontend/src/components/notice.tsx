import type { ReactNode } from 'react';
import { cx } from './class-names';
import { useFocusReturn } from './use-focus-return';

export type NoticeTone = 'info' | 'danger';

const tones: Record<NoticeTone, string> = {
  info: 'border-rule bg-paper-subtle text-ink-700',
  danger: 'border-danger-200 bg-danger-50 text-danger-700',
};

export function Notice({ tone, className, children }: { tone: NoticeTone; className?: string; children?: ReactNode }) {
  // A notice dismissed from its own button gives the focus back rather than to the page's body.
  const { ref, onFocus } = useFocusReturn<HTMLDivElement>();
  return (
    <div
      ref={ref}
      onFocus={onFocus}
      role={tone === 'danger' ? 'alert' : 'status'}
      className={cx('rounded-lg border px-4 py-2.5 text-small animate-status-in', tones[tone], className)}
    >
      {children}
    </div>
  );
}
