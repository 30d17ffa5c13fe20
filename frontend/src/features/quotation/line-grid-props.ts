// What the line grid is given and reports: it owns no line data, so every edit is a callback.
import type { ClipboardEvent, ReactNode } from 'react';
import type { CurrencyRow } from '../../lib/money';
import type { EditorItem, EditorSubItem, Option } from './editor-model';

export type GridMode = 'quotation' | 'purchase-order';
export type LineField = 'description' | 'uom' | 'quantity' | 'unitPrice' | 'discount';
export type ItemField = 'description' | 'qty' | 'uom' | 'unitPrice' | 'marginEnabled' | 'marginPercent' | 'discountEnabled' | 'discountPercent' | 'showSubPrices';

export interface LineItemGridProps {
  items: readonly EditorItem[];
  currency?: CurrencyRow;
  uomOptions: readonly Option<string>[];
  uomPendingLabel?: string;
  mode?: GridMode;
  renderItemMeta?: (item: EditorItem, index: number) => ReactNode;
  renderAfterItem?: (item: EditorItem, index: number) => ReactNode;
  renderSubItemMeta?: (item: EditorItem, part: EditorSubItem, index: number, partIndex: number) => ReactNode;
  allowMergeSubItems?: boolean;
  tutorialAnchors?: boolean;
  allowEmpty?: boolean;
  onLineFieldFocus?: (key: number, field: LineField, partId?: number) => void;
  onLineFieldBlur?: (key: number, field: LineField, partId?: number) => void;
  onLineDiscountCommit?: (key: number, enabled: boolean, percent: string, partId?: number) => void;
  onLineSelectCommit?: (key: number, field: 'uom', value: string, partId?: number) => void;
  onAddItem: () => void;
  onRemoveItem: (key: number) => void;
  onChange: (key: number, field: ItemField, value: string | boolean) => void;
  onAddBullet: (key: number) => void;
  onRemoveBullet: (key: number, index: number) => void;
  onBulletChange: (key: number, index: number, value: string) => void;
  onEnableSubItems: (key: number) => void;
  onDisableSubItems: (key: number) => void;
  onAddSubRow: (key: number) => void;
  onRemoveSubRow: (key: number, id: number) => void;
  onPatchSubRow: (key: number, id: number, fields: Partial<EditorSubItem>) => void;
  onMoveSubRow: (key: number, id: number, direction: -1 | 1) => void;
  onPasteSubRows: (key: number, event: ClipboardEvent<HTMLElement>) => void;
  onAddSubBullet: (key: number, id: number) => void;
  onRemoveSubBullet: (key: number, id: number, index: number) => void;
  onSubBulletChange: (key: number, id: number, index: number, value: string) => void;
  onPasteItems: (key: number, event: ClipboardEvent<HTMLElement>) => void;
}

/** What a line's and a part's views share. */
export interface RowContext {
  props: LineItemGridProps;
  currency: CurrencyRow;
  mode: GridMode;
}
