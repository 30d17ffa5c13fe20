import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import type { backend } from '../bindings/models';
import { IconChevronDown, cx } from '../components';
import { initials } from './bell';

export interface AccountMenuItem {
  label: string;
  onSelect: () => void;
}

function Avatar({ user }: { user: backend.AuthUserDTO }) {
  if (user.AvatarURL) {
    return <img src={user.AvatarURL} alt="" className="h-7 w-7 shrink-0 rounded-full object-cover" />;
  }
  return (
    <span
      aria-hidden="true"
      data-glyph={initials(user.DisplayName)}
      className="glyph flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-accent-100 text-micro font-semibold text-accent-800"
    />
  );
}

/** The account trigger and its menu; groups of items are separated by rules. */
export function AccountMenu({ user, groups }: { user: backend.AuthUserDTO; groups: AccountMenuItem[][] }) {
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const focusOnOpen = useRef<'first' | 'last' | null>(null);

  const items = () => Array.from(menuRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);

  useEffect(() => {
    if (!open) return;
    const list = items();
    if (focusOnOpen.current === 'first') list[0]?.focus();
    if (focusOnOpen.current === 'last') list[list.length - 1]?.focus();
    focusOnOpen.current = null;
    const onPointer = (e: PointerEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', onPointer);
    return () => document.removeEventListener('pointerdown', onPointer);
  }, [open]);

  const openWith = (focus: 'first' | 'last') => {
    focusOnOpen.current = focus;
    setOpen(true);
  };

  const onTriggerKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      if (open) setOpen(false);
      else openWith('first');
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      openWith('first');
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      openWith('last');
    }
  };

  const onMenuKey = (e: KeyboardEvent) => {
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    let next: number | null = null;
    if (e.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % list.length;
    else if (e.key === 'ArrowUp') next = at < 0 ? list.length - 1 : (at - 1 + list.length) % list.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = list.length - 1;
    else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setOpen(false);
      triggerRef.current?.focus();
      return;
    }
    if (next !== null) {
      e.preventDefault();
      list[next]?.focus();
    }
  };

  const name = user.DisplayName || user.Email;
  const roleId = useId();
  const role = user.Role === 'admin' ? 'Admin' : 'Staff';
  return (
    <div
      ref={rootRef}
      className="relative"
      onBlur={(e) => {
        if (open && !rootRef.current?.contains(e.relatedTarget as Node | null) && e.relatedTarget !== null) setOpen(false);
      }}
    >
      <button
        ref={triggerRef}
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-describedby={roleId}
        aria-label={`Account menu for ${user.DisplayName}`}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={onTriggerKey}
        className="flex items-center gap-2 rounded-lg px-1.5 py-1 text-left hover:bg-paper-muted"
      >
        <Avatar user={user} />
        <span className="hidden min-w-0 flex-col sm:flex">
          <span className="truncate text-small font-medium text-ink-900">{name}</span>
          {/* The button's name holds the display name only, so the role shown under it is drawn
              by the stylesheet and told as the button's description instead. */}
          <span aria-hidden="true" data-glyph={role} className="glyph text-micro text-ink-500" />
        </span>
        <IconChevronDown className={cx('text-ink-500 transition-transform', open && 'rotate-180')} />
      </button>
      <span id={roleId} className="sr-only">
        {role}
      </span>
      {open && (
        <div
          ref={menuRef}
          role="menu"
          aria-label="Account"
          onKeyDown={onMenuKey}
          className="absolute right-0 top-full z-40 mt-2 w-[240px] rounded-xl border border-rule bg-white p-1.5 shadow-pop animate-status-in"
        >
          <div className="px-2.5 py-2">
            <p className="truncate text-small font-medium text-ink-900">{user.DisplayName}</p>
            <p className="truncate text-caption text-ink-500">{user.Email}</p>
          </div>
          {groups.map((group, g) => (
            <div key={g} role="group">
              <div role="separator" className="my-1 h-px bg-rule" />
              {group.map((item) => (
                <button
                  key={item.label}
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  onClick={() => {
                    setOpen(false);
                    item.onSelect();
                  }}
                  className="block w-full rounded-md px-2.5 py-2 text-left text-small text-ink-800 hover:bg-paper-muted focus:bg-paper-muted"
                >
                  {item.label}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
