import type { ReactNode } from 'react';
import { cx } from './class-names';

export type NoticeTone = 'info' | 'danger';

const tones: Record<NoticeTone, string> = {
  info: 'border-rule bg-paper-subtle text-ink-700',
  danger: 'border-danger-200 bg-danger-50 text-danger-700',
};

export function Notice({ tone, className, children }: { tone: NoticeTone; className?: string; children?: ReactNode }) {
  return (
    <div
      role={tone === 'danger' ? 'alert' : 'status'}
      className={cx('rounded-lg border px-4 py-2.5 text-small animate-status-in', tones[tone], className)}
    >
      {children}
    </div>
  );
}
