// A quotation item the order does not (or not exactly) hold, drawn as a read-only
// "ghost" of the quotation's own line with a choice to use or ignore it.
import { useLayoutEffect, useRef, useState } from 'react';
import { Button } from '../../../components';
import type { CurrencyRow } from '../../../lib/money';
import { LineItemRow, type EditorItem, type LineItemGridProps } from '../../quotation';
import { formatLinePrice, formatQuantityScaled } from '../numbers';
import { ghostUnits, type QuotationItem } from './quotation-items';
import { advanceTutorial } from '../../../lib/tutorial-event';

/**
 * How far the card has come into view, 0..1: it starts at 92 % of the window height
 * and is complete at 55 %, and never goes back once shown.
 */
export function ghostRevealProgress(top: number, windowHeight: number, previous: number): number {
  const start = 0.92 * windowHeight;
  const end = 0.55 * windowHeight;
  const raw = (start - top) / (start - end);
  const progress = Number.isFinite(raw) ? Math.min(1, Math.max(0, raw)) : 1;
  return Math.max(previous, progress);
}

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function useReveal() {
  const ref = useRef<HTMLDivElement>(null);
  const [progress, setProgress] = useState(() => (prefersReducedMotion() ? 1 : 0));
  useLayoutEffect(() => {
    if (prefersReducedMotion()) {
      setProgress(1);
      return;
    }
    let frame = 0;
    const measure = () => {
      frame = 0;
      const el = ref.current;
      if (el) setProgress((p) => ghostRevealProgress(el.getBoundingClientRect().top, window.innerHeight, p));
    };
    const schedule = () => {
      if (frame !== 0) return;
      if (typeof window.requestAnimationFrame === 'function') frame = window.requestAnimationFrame(measure);
      else measure();
    };
    measure();
    window.addEventListener('scroll', schedule, { capture: true, passive: true });
    window.addEventListener('resize', schedule);
    return () => {
      window.removeEventListener('scroll', schedule, { capture: true });
      window.removeEventListener('resize', schedule);
      if (frame !== 0) window.cancelAnimationFrame?.(frame);
    };
  }, []);
  return { ref, progress };
}

const noop = () => {};

const previewProps: LineItemGridProps = {
  items: [],
  uomOptions: ghostUnits.map((u) => ({ value: u, label: u })),
  mode: 'purchase-order',
  allowMergeSubItems: false,
  onAddItem: noop,
  onRemoveItem: noop,
  onChange: noop,
  onAddBullet: noop,
  onRemoveBullet: noop,
  onBulletChange: noop,
  onEnableSubItems: noop,
  onDisableSubItems: noop,
  onAddSubRow: noop,
  onRemoveSubRow: noop,
  onPatchSubRow: noop,
  onMoveSubRow: noop,
  onPasteSubRows: noop,
  onAddSubBullet: noop,
  onRemoveSubBullet: noop,
  onSubBulletChange: noop,
  onPasteItems: noop,
};

/** The item as the quotation grid draws it: prices as minor-unit digits, no margin. */
export function ghostPreviewItem(item: QuotationItem): EditorItem {
  return {
    key: 0,
    description: item.description,
    bullets: [...item.descriptionLines],
    qty: formatQuantityScaled(item.quantityScaled),
    uom: item.uom,
    unitPrice: String(item.unitPriceMinor),
    marginEnabled: false,
    marginPercent: '0',
    discountEnabled: item.discountEnabled,
    discountPercent: String(item.discountPercent),
    subItems: item.subItems.map((sub) => ({
      id: sub.subNo,
      description: sub.description,
      qty: formatQuantityScaled(sub.quantityScaled),
      uom: sub.uom,
      unitCost: String(sub.unitPriceMinor),
      marginEnabled: false,
      marginPercent: '0',
      discountEnabled: sub.discountEnabled,
      discountPercent: String(sub.discountPercent),
      bullets: [...sub.descriptionLines],
    })),
    showSubPrices: true,
  };
}

export interface QuotationGhostCardProps {
  item: QuotationItem;
  currency: CurrencyRow;
  onAccept: () => void;
  onReject: () => void;
  existing?: boolean;
  pointer?: boolean;
  tutorial?: boolean;
}

export function QuotationGhostCard({ item, currency, onAccept, onReject, existing = false, pointer = false, tutorial = false }: QuotationGhostCardProps) {
  const { ref, progress } = useReveal();
  const split = item.subItems.length > 0;
  const heading = `${split ? 'Quotation item' : 'Quotation line'} ${item.label}`;
  const answer = (action: () => void) => () => {
    action();
    if (tutorial) advanceTutorial('po-ghost-resolved');
  };
  const preview = ghostPreviewItem(item);
  return (
    <div
      ref={ref}
      data-quotation-ghost={item.label}
      style={{ opacity: progress, transform: `translateY(${(1 - progress) * 16}px)` }}
      className="quotation-ghost relative rounded-lg border border-dashed border-accent-200 bg-white p-3"
    >
      {pointer && <span aria-hidden="true" className="quotation-ghost-pointer" />}
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h3 className="text-small font-medium text-ink-900">{heading}</h3>
          <p className="text-caption text-ink-500">
            {existing ? 'Your line already has values. Using this replaces them.' : 'Not on your order yet. Using this adds it.'}
          </p>
        </div>
        <div className="flex shrink-0 gap-2" data-tutorial={tutorial ? 'po-ghost-actions' : undefined}>
          <Button size="xs" variant="primary" aria-label={`Use quotation ${item.label}`} onClick={answer(onAccept)}>
            <span aria-hidden="true">✓</span>
          </Button>
          <Button size="xs" aria-label={`Ignore quotation ${item.label}`} onClick={answer(onReject)}>
            <span aria-hidden="true">✕</span>
          </Button>
        </div>
      </div>
      <div className="sr-only">
        <p>{item.description}</p>
        {item.descriptionLines.map((text, i) => (
          <p key={`d${i}`}>{text}</p>
        ))}
        {item.subItems.map((sub) => (
          <p key={sub.key}>
            {`${sub.label} ${sub.description}, ${formatQuantityScaled(sub.quantityScaled)} ${sub.uom}, ${formatLinePrice(currency, sub.unitPriceMinor)}`}
            {sub.descriptionLines.map((text) => `, ${text}`).join('')}
          </p>
        ))}
      </div>
      <div inert className="quotation-ghost-preview mt-3">
        <LineItemRow props={previewProps} currency={currency} mode="purchase-order" item={preview} index={0} only open={split || item.descriptionLines.length > 0} onToggle={noop} />
      </div>
    </div>
  );
}
