import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { cx } from './class-names';
import { IconAlert, IconCheckCircle, IconInfo } from './icons';
import { focusPlaceOf, useFocusReturn, type FocusPlace } from './use-focus-return';

export type ToastType = 'success' | 'error' | 'info';

export interface Toast {
  id: number;
  type: ToastType;
  message: string;
}

export interface ToastApi {
  pushToast(type: ToastType, message: string): void;
  dismissToast(id: number): void;
}

export const ToastContext = createContext<ToastApi | null>(null);

/** How long a toast stays, counting only time the pointer is not over it. */
export const toastLifetimeMs = 5000;
const maxToasts = 4;

/** The queue after a push: a message already shown is not repeated; only the last four stay. */
export function queueToast(list: readonly Toast[], toast: Toast): Toast[] | null {
  if (list.some((t) => t.message === toast.message)) return null;
  return [...list, toast].slice(-maxToasts);
}

export function ToastProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  // The list is mirrored in a ref so that pushes in one tick see each other and
  // the id counter only moves for toasts that are accepted.
  const listRef = useRef<Toast[]>([]);
  const nextId = useRef(1);
  // Where the focus stood when each toast was asked for: the toast shows a drawing later, when the
  // control that led to it (a row's Confirm) may have gone.
  const askedAt = useRef(new Map<number, FocusPlace>());

  const show = useCallback((next: Toast[]) => {
    listRef.current = next;
    for (const id of askedAt.current.keys()) if (!next.some((t) => t.id === id)) askedAt.current.delete(id);
    setToasts(next);
  }, []);

  const dismissToast = useCallback(
    (id: number) => {
      const next = listRef.current.filter((t) => t.id !== id);
      if (next.length !== listRef.current.length) show(next);
    },
    [show],
  );

  const pushToast = useCallback(
    (type: ToastType, message: string) => {
      const id = nextId.current;
      const next = queueToast(listRef.current, { id, type, message });
      if (next === null) return;
      nextId.current += 1;
      askedAt.current.set(id, focusPlaceOf(document.activeElement));
      show(next);
    },
    [show],
  );

  const api = useMemo(() => ({ pushToast, dismissToast }), [pushToast, dismissToast]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      <section
        aria-label="Notifications"
        className="pointer-events-none fixed bottom-20 right-5 z-40 flex w-[min(360px,calc(100vw-32px))] flex-col gap-2"
      >
        {toasts.map((t) => (
          <ToastItem key={t.id} toast={t} askedAt={askedAt.current.get(t.id) ?? []} onDismiss={dismissToast} />
        ))}
      </section>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (api === null) throw new Error('useToast must be used within ToastProvider');
  return api;
}

const looks: Record<ToastType, { box: string; icon: string }> = {
  success: { box: 'border-success-200 bg-success-50 text-success-900', icon: 'text-success-600' },
  error: { box: 'border-danger-200 bg-danger-50 text-danger-800', icon: 'text-danger-500' },
  info: { box: 'border-rule bg-white text-ink-800', icon: 'text-accent-600' },
};

const icons: Record<ToastType, typeof IconInfo> = { success: IconCheckCircle, error: IconAlert, info: IconInfo };

function ToastItem({ toast, askedAt, onDismiss }: { toast: Toast; askedAt: FocusPlace; onDismiss: (id: number) => void }) {
  // A toast dismissed from its button (or running out) while it holds the focus gives the focus back.
  const { ref, onFocus } = useFocusReturn<HTMLDivElement>(askedAt);
  const remaining = useRef(toastLifetimeMs);
  const startedAt = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const paused = useRef(false);

  const start = useCallback(() => {
    startedAt.current = Date.now();
    timer.current = setTimeout(() => onDismiss(toast.id), remaining.current);
  }, [onDismiss, toast.id]);

  useEffect(() => {
    start();
    return () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
  }, [start]);

  const pause = () => {
    if (paused.current || timer.current === null) return;
    clearTimeout(timer.current);
    timer.current = null;
    remaining.current = Math.max(0, remaining.current - (Date.now() - startedAt.current));
    paused.current = true;
  };

  // A toast paused with no time left stays until it is dismissed by hand.
  const resume = () => {
    if (!paused.current || remaining.current <= 0) return;
    paused.current = false;
    start();
  };

  const look = looks[toast.type];
  const Icon = icons[toast.type];
  const isError = toast.type === 'error';
  return (
    <div
      ref={ref}
      onFocus={onFocus}
      role={isError ? 'alert' : 'status'}
      aria-live={isError ? 'assertive' : 'polite'}
      onPointerEnter={pause}
      onPointerLeave={resume}
      className={cx(
        'pointer-events-auto flex min-h-11 items-start gap-3 rounded-lg border px-4 py-3 text-small shadow-pop animate-toast-in',
        look.box,
      )}
    >
      <Icon className={cx('mt-0.5 shrink-0', look.icon)} />
      <p className="min-w-0 flex-1 break-words">{toast.message}</p>
      <button
        type="button"
        aria-label="Dismiss notification"
        onClick={() => onDismiss(toast.id)}
        className="-mr-1 shrink-0 rounded-md px-1 leading-none opacity-60 hover:opacity-100"
      >
        ×
      </button>
    </div>
  );
}
