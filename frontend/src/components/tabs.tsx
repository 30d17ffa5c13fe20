import { useRef, type KeyboardEvent } from 'react';
import { cx } from './class-names';

export interface TabItem {
  id: string;
  label: string;
}

export interface TabsProps {
  items: readonly TabItem[];
  active: string;
  onSelect: (id: string) => void;
  /** The tab list's accessible name. */
  label: string;
  idPrefix?: string;
}

export const tabId = (prefix: string, id: string) => `${prefix}-tab-${id}`;
export const tabPanelId = (prefix: string, id: string) => `${prefix}-panel-${id}`;

export function Tabs({ items, active, onSelect, label, idPrefix }: TabsProps) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const activeIndex = Math.max(0, items.findIndex((item) => item.id === active));

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const n = items.length;
    if (n === 0) return;
    let next: number;
    switch (event.key) {
      case 'ArrowLeft':
        next = (activeIndex - 1 + n) % n;
        break;
      case 'ArrowRight':
        next = (activeIndex + 1) % n;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = n - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    buttons.current[next]?.focus();
    onSelect(items[next].id);
  };

  return (
    <div
      role="tablist"
      aria-label={label}
      onKeyDown={onKeyDown}
      className="inline-flex rounded-lg border border-rule bg-paper-muted p-0.5"
    >
      {items.map((item, index) => {
        const selected = item.id === active;
        return (
          <button
            key={item.id}
            ref={(el) => {
              buttons.current[index] = el;
            }}
            type="button"
            role="tab"
            id={idPrefix ? tabId(idPrefix, item.id) : undefined}
            aria-controls={idPrefix ? tabPanelId(idPrefix, item.id) : undefined}
            aria-selected={selected}
            tabIndex={index === activeIndex ? 0 : -1}
            onClick={() => onSelect(item.id)}
            className={cx(
              'min-h-8 rounded-md px-4 py-1.5 text-small font-medium transition duration-150 ease-out-quart',
              'focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-accent-500/50',
              selected ? 'bg-white text-ink-950 shadow-card' : 'text-ink-500 hover:text-ink-800',
            )}
          >
            {item.label}
          </button>
        );
      })}
    </div>
  );
}
