import type { ReactNode } from 'react';
import { cx } from './class-names';

export type BadgeTone = 'neutral' | 'internal' | 'success' | 'accent' | 'danger';

const tones: Record<BadgeTone, string> = {
  neutral: 'border-rule bg-paper-subtle text-ink-500',
  internal: 'border-internal-200 bg-internal-50 text-internal-700',
  success: 'border-success-200 bg-success-50 text-success-700',
  accent: 'border-accent-200 bg-accent-50 text-accent-700',
  danger: 'border-danger-200 bg-danger-50 text-danger-700',
};

export function Badge({ tone = 'neutral', children }: { tone?: BadgeTone; children?: ReactNode }) {
  return (
    <span
      className={cx('inline-flex items-center rounded-md border px-2 py-0.5 text-micro font-medium uppercase', tones[tone])}
    >
      {children}
    </span>
  );
}
