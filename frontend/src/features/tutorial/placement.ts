// Where the guide card and the beacon go, from the target's rectangle and the window size.
import type { StepPlacement } from './steps';

export interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export type CardPlacement = 'top' | 'bottom' | 'left' | 'right' | 'center' | 'dock' | 'sheet';

export interface CardPosition {
  top: number;
  left: number;
  width: number;
  placement: CardPlacement;
}

export const windowMargin = 12;
export const targetGap = 14;
export const spotlightMargin = 6;
export const sheetBreakpoint = 640;
const dockInset = 16;

/** The card's width for a window and a target: a sheet, docked, beside a large target, or ordinary. */
export function cardWidth(viewport: Size, placement: 'sheet' | 'dock' | 'large' | 'normal'): number {
  const room = Math.max(0, viewport.width - 2 * windowMargin);
  switch (placement) {
    case 'sheet':
      return room;
    case 'dock':
      return Math.min(360, room);
    case 'large':
      return Math.min(320, room);
    default:
      return Math.min(380, room);
  }
}

export function isLargeTarget(rect: Rect, viewport: Size): boolean {
  return rect.width > viewport.width * 0.55 && rect.height > viewport.height * 0.5;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

export interface PlacementInput {
  viewport: Size;
  /** The card's measured height; an estimate before the first measure. */
  cardHeight: number;
  rect: Rect | null;
  placement?: StepPlacement;
  spotlightNone?: boolean;
}

export function placeCard({ viewport, cardHeight, rect, placement = 'auto', spotlightNone = false }: PlacementInput): CardPosition {
  if (viewport.width < sheetBreakpoint) {
    const width = cardWidth(viewport, 'sheet');
    return { placement: 'sheet', width, left: windowMargin, top: Math.max(windowMargin, viewport.height - windowMargin - cardHeight) };
  }
  if (rect === null) {
    if (spotlightNone) {
      const width = cardWidth(viewport, 'dock');
      return { placement: 'dock', width, left: dockInset, top: Math.max(windowMargin, viewport.height - dockInset - cardHeight) };
    }
    return centred(viewport, cardHeight, cardWidth(viewport, 'normal'));
  }
  const large = isLargeTarget(rect, viewport);
  const width = cardWidth(viewport, spotlightNone ? 'dock' : large ? 'large' : 'normal');
  const fits = {
    bottom: rect.top + rect.height + targetGap + cardHeight <= viewport.height - windowMargin,
    top: rect.top - targetGap - cardHeight >= windowMargin,
    right: rect.left + rect.width + targetGap + width <= viewport.width - windowMargin,
    left: rect.left - targetGap - width >= windowMargin,
  };
  let side: CardPlacement;
  if (placement !== 'auto') {
    side = placement;
  } else {
    const order: (keyof typeof fits)[] = large ? ['left', 'right', 'bottom', 'top'] : ['bottom', 'top', 'right', 'left'];
    side = order.find((s) => fits[s]) ?? 'center';
  }
  if (side === 'center') return centred(viewport, cardHeight, width);
  let top: number;
  let left: number;
  if (side === 'bottom' || side === 'top') {
    left = rect.left + rect.width / 2 - width / 2;
    top = side === 'bottom' ? rect.top + rect.height + targetGap : rect.top - targetGap - cardHeight;
  } else {
    top = rect.top + rect.height / 2 - cardHeight / 2;
    left = side === 'right' ? rect.left + rect.width + targetGap : rect.left - targetGap - width;
  }
  return {
    placement: side,
    width,
    left: clamp(left, windowMargin, viewport.width - windowMargin - width),
    top: clamp(top, windowMargin, viewport.height - windowMargin - cardHeight),
  };
}

function centred(viewport: Size, cardHeight: number, width: number): CardPosition {
  return {
    placement: 'center',
    width,
    left: Math.max(windowMargin, (viewport.width - width) / 2),
    top: Math.max(windowMargin, (viewport.height - cardHeight) / 2),
  };
}

/** The target grown by the spotlight margin: the hole in the dimming. */
export function spotlightHole(rect: Rect): Rect {
  return {
    top: rect.top - spotlightMargin,
    left: rect.left - spotlightMargin,
    width: rect.width + 2 * spotlightMargin,
    height: rect.height + 2 * spotlightMargin,
  };
}

/** Four panels around the hole that together cover the rest of the window. */
export function dimmingPanels(hole: Rect, viewport: Size): Rect[] {
  const top = Math.max(0, hole.top);
  const bottom = Math.min(viewport.height, hole.top + hole.height);
  const left = Math.max(0, hole.left);
  const right = Math.min(viewport.width, hole.left + hole.width);
  return [
    { top: 0, left: 0, width: viewport.width, height: top },
    { top: bottom, left: 0, width: viewport.width, height: Math.max(0, viewport.height - bottom) },
    { top, left: 0, width: left, height: Math.max(0, bottom - top) },
    { top, left: right, width: Math.max(0, viewport.width - right), height: Math.max(0, bottom - top) },
  ];
}

export type BeaconSide = 'top' | 'bottom' | 'left' | 'right';

const beaconGap = 10;
const beaconEdge = 8;

/** The beacon sits above the target when there is room, else below, away from the card; else beside it. */
export function placeBeacon(rect: Rect, beacon: Size, viewport: Size, card: CardPosition | null): BeaconSide {
  const roomAbove = rect.top - beaconGap - beacon.height >= beaconEdge;
  const roomBelow = rect.top + rect.height + beaconGap + beacon.height <= viewport.height - beaconEdge;
  const cardBelow = card !== null && card.placement === 'bottom';
  const cardAbove = card !== null && card.placement === 'top';
  if (roomAbove && roomBelow) return cardAbove ? 'bottom' : 'top';
  if (roomAbove && !cardAbove) return 'top';
  if (roomBelow && !cardBelow) return 'bottom';
  if (roomAbove) return 'top';
  if (roomBelow) return 'bottom';
  return rect.left + rect.width + beaconGap + beacon.width <= viewport.width - beaconEdge ? 'right' : 'left';
}

export function beaconPosition(rect: Rect, beacon: Size, side: BeaconSide): { top: number; left: number } {
  switch (side) {
    case 'top':
      return { top: rect.top - beaconGap - beacon.height, left: rect.left + rect.width / 2 - beacon.width / 2 };
    case 'bottom':
      return { top: rect.top + rect.height + beaconGap, left: rect.left + rect.width / 2 - beacon.width / 2 };
    case 'right':
      return { top: rect.top + rect.height / 2 - beacon.height / 2, left: rect.left + rect.width + beaconGap };
    default:
      return { top: rect.top + rect.height / 2 - beacon.height / 2, left: rect.left - beaconGap - beacon.width };
  }
}
