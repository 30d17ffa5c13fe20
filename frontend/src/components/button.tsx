import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { cx } from './class-names';

export type ButtonVariant = 'primary' | 'dark' | 'secondary' | 'ghost' | 'danger';
export type ButtonSize = 'xs' | 'sm' | 'md';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Drawn before the children; meant for 14-px icons. */
  leading?: ReactNode;
}

const base =
  'inline-flex items-center justify-center gap-2 rounded-lg font-medium transition duration-150 ease-out-quart ' +
  'active:scale-[0.98] focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50 ' +
  'disabled:cursor-not-allowed disabled:opacity-45 disabled:active:scale-100';

const variants: Record<ButtonVariant, string> = {
  primary: 'bg-accent-700 text-white hover:bg-accent-600 disabled:bg-ink-200 disabled:text-ink-500',
  dark: 'bg-ink-900 text-white hover:bg-ink-800 disabled:bg-ink-200 disabled:text-ink-500',
  secondary: 'border border-rule-strong bg-white text-ink-700 hover:border-ink-300 hover:text-ink-900',
  ghost: 'text-ink-500 hover:bg-paper-muted hover:text-ink-900',
  danger: 'border border-danger-200 bg-white text-danger-600 hover:bg-danger-50',
};

const sizes: Record<ButtonSize, string> = {
  xs: 'min-h-8 px-3 py-1.5 text-small',
  sm: 'min-h-9 px-3.5 py-2.5 text-small',
  md: 'min-h-10 px-4 py-3 text-small',
};

export function Button({
  variant = 'secondary',
  size = 'md',
  leading,
  type = 'button',
  className,
  children,
  ...rest
}: ButtonProps) {
  return (
    <button type={type} className={cx(base, variants[variant], sizes[size], className)} {...rest}>
      {leading}
      {children}
    </button>
  );
}
