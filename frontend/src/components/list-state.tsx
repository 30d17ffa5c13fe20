// What stands in a list's place until it has rows to show: the loading placeholder, the failure
// with its way to read again, or the empty text. The full form centres itself in a page's list;
// the compact form sits inside an administration card.
import type { ReactNode, Ref } from 'react';
import { signedOutByRestoreText, signInAgain } from '../lib/error-text';
import { Button } from './button';
import { LoadingRows, Pulse } from './loading';

export interface ListStateProps {
  loading: boolean;
  /** The failure's text; empty when the last read worked. */
  error: string;
  /** Reads the list again; without it the failure is said with no button of its own (the screen's notice has the one). */
  onRetry?: () => void;
  empty: boolean;
  loadingLabel: string;
  /** Shown when the list read fine and has nothing in it. */
  emptyView: ReactNode;
  compact?: boolean;
  children: ReactNode;
}

export function ListState({ loading, error, onRetry, empty, loadingLabel, emptyView, compact = false, children }: ListStateProps) {
  if (loading) {
    return compact ? (
      <div className="p-5">
        <Pulse label={loadingLabel} />
      </div>
    ) : (
      <LoadingRows label={loadingLabel} />
    );
  }
  if (error) return <LoadFailed message={error} onRetry={onRetry} compact={compact} />;
  if (empty) return <>{emptyView}</>;
  return <>{children}</>;
}

export function LoadFailed({ message, onRetry, compact = false }: { message: string; onRetry?: () => void; compact?: boolean }) {
  // Once a restore has signed everyone out, reading again cannot work: the way on is to sign in.
  const signedOut = message === signedOutByRestoreText;
  const action = onRetry && (
    <Button size="sm" onClick={signedOut ? signInAgain : onRetry}>
      {signedOut ? 'Sign in again' : 'Try again'}
    </Button>
  );
  if (compact) {
    return (
      <div className="flex flex-wrap items-center gap-3 p-5">
        <p className="text-small text-danger-700">{message}</p>
        {action}
      </div>
    );
  }
  return (
    <div className="flex flex-col items-center gap-3 px-6 py-10 text-center">
      <p role="alert" className="max-w-[448px] text-small text-danger-700">
        {message}
      </p>
      {action}
    </div>
  );
}

/**
 * The empty list's title and hint, with what to do next. The title can take the focus (`titleRef`)
 * for a list that emptied under it.
 */
export function EmptyList({ title, text, action, titleRef }: { title: string; text: string; action?: ReactNode; titleRef?: Ref<HTMLHeadingElement> }) {
  return (
    <div className="flex flex-col items-center gap-3 px-6 py-10 text-center">
      <div>
        <h3
          ref={titleRef}
          tabIndex={-1}
          className="rounded-sm text-lead font-semibold text-ink-900 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50"
        >
          {title}
        </h3>
        <p className="mt-1 max-w-[448px] text-small text-ink-500">{text}</p>
      </div>
      {action}
    </div>
  );
}
