import { useEffect, useId, useRef, useState } from 'react';
import { Button } from '../../../components';

export interface PurchaseOrderRowMenuProps {
  label: string;
  onDelete: () => void;
}

/** An administrator's actions on one purchase order row; for now only the guarded deletion. */
export function PurchaseOrderRowMenu({ label, onDelete }: PurchaseOrderRowMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const item = useRef<HTMLButtonElement>(null);
  const menuId = useId();
  const name = `More actions for purchase order ${label}`;

  useEffect(() => {
    if (!open) return;
    item.current?.focus();
    const onPress = (event: PointerEvent | MouseEvent) => {
      if (!root.current?.contains(event.target as Node | null)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPress);
    document.addEventListener('mousedown', onPress);
    return () => {
      document.removeEventListener('pointerdown', onPress);
      document.removeEventListener('mousedown', onPress);
    };
  }, [open]);

  return (
    <div
      ref={root}
      className="relative inline-flex"
      onKeyDown={(e) => {
        if (e.key !== 'Escape' || !open) return;
        e.preventDefault();
        e.stopPropagation();
        setOpen(false);
        root.current?.querySelector<HTMLButtonElement>('button[aria-haspopup]')?.focus();
      }}
    >
      <Button
        size="xs"
        variant="ghost"
        aria-label={name}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? menuId : undefined}
        onClick={() => setOpen((was) => !was)}
      >
        ⋯
      </Button>
      {open && (
        <div
          id={menuId}
          role="menu"
          aria-label={name}
          className="absolute right-0 top-full z-30 mt-1 w-48 rounded-lg border border-rule bg-white py-1 shadow-pop animate-toast-in"
        >
          <button
            ref={item}
            type="button"
            role="menuitem"
            aria-label={`Delete purchase order ${label}`}
            className="block w-full px-3 py-2 text-left text-small text-danger-700 hover:bg-danger-50 focus:bg-paper-muted outline-none"
            onClick={() => {
              setOpen(false);
              onDelete();
            }}
          >
            Delete purchase order…
          </button>
        </div>
      )}
    </div>
  );
}
