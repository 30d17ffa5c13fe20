import { useEffect, useRef, type ReactNode } from 'react';
import { cx } from './class-names';

const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), ' +
  'a[href], [tabindex]:not([tabindex="-1"])';

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => el.getAttribute('tabindex') !== '-1',
  );
}

export interface ModalProps {
  /** The dialog's accessible name. */
  label: string;
  role?: 'dialog' | 'alertdialog';
  /** Called for a click that starts and ends on the backdrop; clicks inside the panel never close. */
  onBackdropClick?: () => void;
  /** When given, Escape is taken by the dialog before anything else on the page sees it. */
  onEscape?: () => void;
  /** Where focus goes back on closing; the element focused at opening when not given. */
  returnFocus?: HTMLElement | null;
  className?: string;
  children?: ReactNode;
}

/**
 * A modal layer over an ink backdrop. Focus moves into it on opening, Tab and
 * Shift+Tab cycle inside it, and focus returns where it came from on closing.
 */
export function Modal({ label, role = 'dialog', onBackdropClick, onEscape, returnFocus, className, children }: ModalProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const pressedOnBackdrop = useRef(false);
  const escapeRef = useRef(onEscape);
  escapeRef.current = onEscape;

  useEffect(() => {
    const panel = panelRef.current;
    if (!panel) return;
    const back = returnFocus ?? (document.activeElement as HTMLElement | null);
    (focusableIn(panel)[0] ?? panel).focus();

    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && escapeRef.current) {
        event.preventDefault();
        event.stopPropagation();
        escapeRef.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const items = focusableIn(panel);
      const focused = document.activeElement;
      const outside = !panel.contains(focused);
      if (items.length === 0) {
        event.preventDefault();
        panel.focus();
      } else if (event.shiftKey && (outside || focused === items[0] || focused === panel)) {
        event.preventDefault();
        items[items.length - 1].focus();
      } else if (!event.shiftKey && (outside || focused === items[items.length - 1])) {
        event.preventDefault();
        items[0].focus();
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      if (back && back.isConnected) back.focus();
    };
    // Focus is taken once per opening; later prop changes must not steal it again.
  }, []);

  return (
    <div
      className="fixed inset-0 z-50 flex items-center justify-center bg-ink-950/45 p-4"
      onMouseDown={(e) => {
        pressedOnBackdrop.current = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        if (pressedOnBackdrop.current && e.target === e.currentTarget) onBackdropClick?.();
        pressedOnBackdrop.current = false;
      }}
    >
      <div
        ref={panelRef}
        role={role}
        aria-modal="true"
        aria-label={label}
        tabIndex={-1}
        className={cx('outline-none', className)}
      >
        {children}
      </div>
    </div>
  );
}
