import type { HTMLAttributes } from 'react';
import { cx } from './class-names';

export function Card({ className, children, ...rest }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div className={cx('rounded-xl border border-rule bg-white shadow-card', className)} {...rest}>
      {children}
    </div>
  );
}
