import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { cx } from './class-names';
import { IconCheck, IconChevronDown } from './icons';
import { inputClass } from './input-class';

export interface SelectOption<V> {
  value: V;
  label: string;
}

export interface SelectProps<V> {
  value: V;
  options: readonly SelectOption<V>[];
  onChange: (value: V) => void;
  className?: string;
  ariaLabel?: string;
  /** The trigger's place in the tab order, for a select inside a composite with one tab stop. */
  tabIndex?: number;
  /**
   * Whether ArrowUp and ArrowDown open the list. In a grid's row they move the focus from row to
   * row instead, and Enter or Space opens the list, as the grid pattern enters a cell's widget.
   */
  arrowsOpen?: boolean;
}

const listMaxHeight = 256;
const listGap = 4;
const roomBelowNeeded = listMaxHeight + 16;
const topMargin = 12;

export interface ListPlacement {
  left: number;
  width: number;
  /** Below the trigger: the list's top edge. */
  top?: number;
  /** Above the trigger: the list's bottom edge, counted from the window's bottom. */
  bottom?: number;
  maxHeight: number;
}

/**
 * Where the open list goes: below the trigger, or above it when the window has too
 * little room below. Above, the list hangs from the trigger's top edge so that a
 * short list stays next to its trigger; a full-height list then starts 256 + 4 px
 * above the trigger, and no list starts higher than 12 px from the window's top.
 */
export function placeList(trigger: Pick<DOMRect, 'left' | 'top' | 'bottom' | 'width'>, windowHeight: number): ListPlacement {
  const { left, width } = trigger;
  if (windowHeight - trigger.bottom >= roomBelowNeeded) {
    return { left, width, top: trigger.bottom + listGap, maxHeight: listMaxHeight };
  }
  const room = Math.max(0, trigger.top - listGap - topMargin);
  return { left, width, bottom: windowHeight - trigger.top + listGap, maxHeight: Math.min(listMaxHeight, room) };
}

function randomListId(): string {
  let s = '';
  for (let i = 0; i < 7; i++) s += Math.floor(Math.random() * 36).toString(36);
  return 'select-' + s;
}

export function Select<V>({ value, options, onChange, className, ariaLabel, tabIndex, arrowsOpen = true }: SelectProps<V>) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const [placement, setPlacement] = useState<ListPlacement | null>(null);
  const [listId] = useState(randomListId);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLUListElement>(null);

  const selectedIndex = options.findIndex((o) => o.value === value);

  const measure = useCallback(() => {
    const trigger = triggerRef.current;
    if (trigger) setPlacement(placeList(trigger.getBoundingClientRect(), window.innerHeight));
  }, []);

  const openList = () => {
    measure();
    setHighlight(Math.max(0, selectedIndex));
    setOpen(true);
  };

  const choose = (index: number) => {
    const option = options[index];
    setOpen(false);
    triggerRef.current?.focus();
    if (option !== undefined) onChange(option.value);
  };

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      const target = event.target as Node | null;
      if (triggerRef.current?.contains(target) || listRef.current?.contains(target)) return;
      setOpen(false);
    };
    window.addEventListener('resize', measure);
    document.addEventListener('scroll', measure, true);
    document.addEventListener('mousedown', onPress);
    return () => {
      window.removeEventListener('resize', measure);
      document.removeEventListener('scroll', measure, true);
      document.removeEventListener('mousedown', onPress);
    };
  }, [open, measure]);

  useLayoutEffect(() => {
    if (!open) return;
    const el = document.getElementById(`${listId}-${highlight}`);
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [open, highlight, listId]);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const key = event.key;
    if (!open) {
      const arrow = key === 'ArrowDown' || key === 'ArrowUp';
      if ((arrow && arrowsOpen) || key === 'Enter' || key === ' ') {
        event.preventDefault();
        openList();
      }
      return;
    }
    const last = options.length - 1;
    switch (key) {
      case 'ArrowDown':
        event.preventDefault();
        setHighlight((h) => Math.min(last, h + 1));
        return;
      case 'ArrowUp':
        event.preventDefault();
        setHighlight((h) => Math.max(0, h - 1));
        return;
      // The page keys too: left to the browser, they would scroll the trigger away from its list.
      case 'Home':
      case 'PageUp':
        event.preventDefault();
        setHighlight(0);
        return;
      case 'End':
      case 'PageDown':
        event.preventDefault();
        setHighlight(Math.max(0, last));
        return;
      case 'Enter':
      case ' ':
        event.preventDefault();
        choose(highlight);
        return;
      case 'Escape':
        // The list is what Escape closes here, not whatever the page would close.
        event.preventDefault();
        event.stopPropagation();
        setOpen(false);
        return;
      case 'Tab':
        setOpen(false);
        return;
    }
  };

  const label = selectedIndex >= 0 ? options[selectedIndex].label : '';

  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        // A combobox, not a plain button: only then do assistive tools follow the
        // highlighted option (aria-activedescendant) and read the chosen label as
        // the value next to the accessible name.
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open && options.length > 0 ? `${listId}-${highlight}` : undefined}
        aria-label={ariaLabel}
        tabIndex={tabIndex}
        onClick={() => (open ? setOpen(false) : openList())}
        onKeyDown={onKeyDown}
        // Space activates a button on key-up; the key-down already handled it.
        onKeyUp={(e) => e.key === ' ' && e.preventDefault()}
        className={cx(inputClass, 'flex items-center justify-between gap-2 text-left', className)}
      >
        <span className="min-w-0 flex-1 truncate">{label}</span>
        <IconChevronDown className={cx('shrink-0 text-ink-400 transition-transform duration-150', open && 'rotate-180')} />
      </button>
      {open &&
        placement &&
        createPortal(
          <ul
            ref={listRef}
            id={listId}
            role="listbox"
            aria-label={ariaLabel}
            style={placement}
            // Keep focus on the trigger while the pointer picks an option.
            onMouseDown={(e) => e.preventDefault()}
            className="fixed z-60 overflow-y-auto rounded-lg border border-rule bg-white py-1 shadow-pop scroll-thin animate-toast-in"
          >
            {options.map((option, index) => {
              const highlighted = index === highlight;
              const selected = index === selectedIndex;
              return (
                <li
                  key={index}
                  id={`${listId}-${index}`}
                  role="option"
                  aria-selected={selected}
                  onMouseEnter={() => setHighlight(index)}
                  onClick={() => choose(index)}
                  className={cx(
                    'flex cursor-pointer items-center justify-between gap-2 px-3 py-2.5 text-body',
                    highlighted ? 'bg-accent-50 font-medium text-accent-800' : 'text-ink-800',
                  )}
                >
                  <span className="min-w-0 truncate">{option.label}</span>
                  {selected && <IconCheck className="shrink-0" />}
                </li>
              );
            })}
          </ul>,
          document.body,
        )}
    </>
  );
}
