// The form's lines as the shared line grid edits them: plain lines and groups of quotation
// sub-items, the quotation items offered beside them, and each edit committed to the reconciliation.
import { useMemo, useState } from 'react';
import type { CurrencyRow } from '../../../lib/money';
import type { EditorSubItem, LineItemGridProps } from '../../quotation';
import { plural, type PurchaseOrderEditorProps } from './editor-form-model';
import { MatchChip } from './editor-fields';
import {
  appendGroupLine,
  applyAllQuotationItems,
  firstFreeLineKey,
  groupEditorLines,
  groupsToGridItems,
  moveGroupLine,
  newEditorLine,
  offeredQuotationItems,
  patchGridLine,
  patchGroupLine,
  placeQuotationItem,
  removeLineOrGroup,
  renameLineGroup,
  splitGroupKeyFor,
  splitLineIntoGroup,
  targetOfGroup,
  type ItemTarget,
} from './editor-lines';
import type { PurchaseOrderEditorLine } from './editor-state';
import { QuotationGhostCard } from './ghost-card';
import { groupQuotationLines, type QuotationItem } from './quotation-items';

export function useLineGrid(props: PurchaseOrderEditorProps, currency: CurrencyRow) {
  const { state, dispatch, uomOptions, quoteLines = null, tutorial = false } = props;
  const [ignored, setIgnored] = useState<ReadonlySet<number>>(() => new Set());

  const groups = useMemo(() => groupEditorLines(state.lines), [state.lines]);
  const gridItems = useMemo(() => groupsToGridItems(groups, currency), [groups, currency]);
  const groupByKey = useMemo(() => new Map(groups.map((g) => [g.key, g])), [groups]);
  const quotationItems = useMemo(() => (quoteLines ? groupQuotationLines(quoteLines) : null), [quoteLines]);
  const offered = useMemo(
    () => (quotationItems ? offeredQuotationItems(groups, quotationItems, state.lines, ignored, currency) : null),
    [quotationItems, groups, state.lines, ignored, currency],
  );
  const offeredCount = offered ? offered.attached.size + offered.unmatched.length : null;
  const subItemLines = groups.filter((g) => g.groupKey !== '').reduce((n, g) => n + g.lines.length, 0);
  const lineNumberOf = (key: number) => state.lines.findIndex((l) => l.key === key) + 1;

  const replaceLines = (lines: readonly PurchaseOrderEditorLine[]) => {
    if (lines !== state.lines) dispatch({ type: 'linesReplaced', lines: [...lines] });
  };

  const ignoreItem = (item: QuotationItem) => {
    setIgnored((s) => new Set([...s, item.itemNo]));
    props.onIgnoreQuotationItem?.(item);
  };

  const takeItem = (item: QuotationItem, target: ItemTarget) => {
    const key = firstFreeLineKey(state.lines, state.nextKey);
    replaceLines(placeQuotationItem(state.lines, item, target, key, currency));
  };

  const takeAll = () => {
    if (!offered) return;
    replaceLines(applyAllQuotationItems(state.lines, groups, offered, state.nextKey, currency));
  };

  const ignoreAll = () => {
    if (!offered) return;
    for (const item of [...offered.attached.values(), ...offered.unmatched]) ignoreItem(item);
  };

  const lineOf = (key: number, partId?: number): PurchaseOrderEditorLine | undefined => {
    if (partId !== undefined) return state.lines.find((l) => l.key === partId);
    const group = groupByKey.get(key);
    if (!group) return undefined;
    return group.groupKey === '' ? group.lines[0] : undefined;
  };

  const bulletsOf = (key: number, change: (lines: string[]) => string[]) => {
    const line = state.lines.find((l) => l.key === key);
    if (!line) return;
    dispatch({ type: 'lineChanged', key, patch: { descriptionLines: change([...line.descriptionLines]) } });
  };

  const plainKey = (key: number) => {
    const group = groupByKey.get(key);
    return group && group.groupKey === '' ? group.lines[0].key : null;
  };

  const firstUnit = () => uomOptions[0]?.value ?? '';

  const gridProps: LineItemGridProps = {
    items: gridItems,
    currency,
    uomOptions,
    mode: 'purchase-order',
    allowMergeSubItems: false,
    allowEmpty: true,
    tutorialAnchors: tutorial,
    onChange: (key, field, value) => {
      const group = groupByKey.get(key);
      if (!group) return;
      if (group.groupKey === '') replaceLines(patchGridLine(state.lines, key, field, value, currency));
      else if (field === 'description' && typeof value === 'string') replaceLines(renameLineGroup(state.lines, group.groupKey, value));
    },
    onRemoveItem: (key) => {
      const group = groupByKey.get(key);
      if (!group) return;
      if (group.groupKey === '' && props.onRemoveLine) props.onRemoveLine(group.lines[0].clientKey);
      else replaceLines(removeLineOrGroup(state.lines, group.groupKey, key));
    },
    onAddBullet: (key) => {
      const k = plainKey(key);
      if (k !== null) bulletsOf(k, (b) => [...b, '']);
    },
    onRemoveBullet: (key, index) => {
      const k = plainKey(key);
      if (k !== null) bulletsOf(k, (b) => b.filter((_, i) => i !== index));
    },
    onBulletChange: (key, index, value) => {
      const k = plainKey(key);
      if (k !== null) bulletsOf(k, (b) => b.map((text, i) => (i === index ? value : text)));
    },
    onEnableSubItems: (key) => {
      const k = plainKey(key);
      const line = k === null ? undefined : state.lines.find((l) => l.key === k);
      if (!line) return;
      const groupKey = splitGroupKeyFor(state.lines, line);
      const added = newEditorLine(firstFreeLineKey(state.lines, state.nextKey), line.uom || firstUnit());
      replaceLines(splitLineIntoGroup(state.lines, line.key, groupKey, added));
    },
    onDisableSubItems: () => {},
    onPasteSubRows: () => {},
    onPasteItems: () => {},
    onAddSubRow: (key) => {
      const group = groupByKey.get(key);
      if (!group || group.groupKey === '') return;
      const added = newEditorLine(firstFreeLineKey(state.lines, state.nextKey), group.lines[0].uom || '');
      replaceLines(appendGroupLine(state.lines, group.groupKey, added));
    },
    onRemoveSubRow: (_key, id) => replaceLines(state.lines.filter((l) => l.key !== id)),
    onPatchSubRow: (_key, id, fields: Partial<EditorSubItem>) => replaceLines(patchGroupLine(state.lines, id, fields, currency)),
    onMoveSubRow: (key, id, direction) => {
      const group = groupByKey.get(key);
      if (group) replaceLines(moveGroupLine(state.lines, group.groupKey, id, direction));
    },
    onAddSubBullet: (_key, id) => bulletsOf(id, (b) => [...b, '']),
    onRemoveSubBullet: (_key, id, index) => bulletsOf(id, (b) => b.filter((_, i) => i !== index)),
    onSubBulletChange: (_key, id, index, value) => bulletsOf(id, (b) => b.map((text, i) => (i === index ? value : text))),
    onLineFieldFocus: (key, field, partId) => {
      const line = lineOf(key, partId);
      if (line) props.onFocusLine?.(line.clientKey, field);
    },
    onLineFieldBlur: (key, field, partId) => {
      const line = lineOf(key, partId);
      if (line) props.onCommitLine?.(line.clientKey, field);
    },
    onLineSelectCommit: (key, field, value, partId) => {
      const line = lineOf(key, partId);
      if (line) props.onCommitLine?.(line.clientKey, field, value);
    },
    onLineDiscountCommit: (key, enabled, percent, partId) => {
      const line = lineOf(key, partId);
      if (line) props.onCommitLine?.(line.clientKey, 'discount', { enabled, percent });
    },
    onAddItem: () => {
      if (props.onAddLine) props.onAddLine();
      else dispatch({ type: 'lineAdded', uom: firstUnit() });
    },
    renderItemMeta: (item) => {
      const group = groupByKey.get(item.key);
      if (!group) return null;
      if (group.groupKey === '') {
        const line = group.lines[0];
        const n = lineNumberOf(line.key);
        return <MatchChip {...props} line={line} label={`Line ${n}`} lineNumber={n} />;
      }
      const itemNo = group.lines[0].quotationItemNo;
      const name = itemNo === null || itemNo === undefined ? 'Split line' : `Quotation item ${itemNo}`;
      return <p className="mt-1 pl-1 text-caption text-ink-500">{`${name} · ${plural(group.lines.length, 'sub-item', 'sub-items')}`}</p>;
    },
    renderSubItemMeta: (_item, part, index, partIndex) => {
      const line = state.lines.find((l) => l.key === part.id);
      if (!line) return null;
      return <MatchChip {...props} line={line} label={`Sub-item ${partIndex + 1} of line ${index + 1}`} lineNumber={lineNumberOf(line.key)} />;
    },
    renderAfterItem: (item) => {
      const group = groupByKey.get(item.key);
      const attached = group ? offered?.attached.get(group.key) : undefined;
      if (!group || !attached) return null;
      return (
        <div className="mt-2">
          <QuotationGhostCard
            item={attached}
            currency={currency}
            existing={group.lines.some((l) => l.description.trim() !== '' || l.quantity.trim() !== '' || l.unitPrice.trim() !== '')}
            pointer
            tutorial={tutorial}
            onAccept={() => takeItem(attached, targetOfGroup(group))}
            onReject={() => ignoreItem(attached)}
          />
        </div>
      );
    },
  };

  return { gridProps, groups, subItemLines, offered, offeredCount, takeItem, takeAll, ignoreAll, ignoreItem };
}
