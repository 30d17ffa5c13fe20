// What opens under a line: its description lines, or for a split line its sub-items.
import { Button, cx, inputClass } from '../../components';
import type { EditorItem } from './editor-model';
import { DescriptionLinesEditor, Switch } from './grid-controls';
import type { RowContext } from './line-grid-props';
import { SubItemRow } from './sub-item-row';

interface PanelProps extends RowContext {
  item: EditorItem;
  index: number;
}

export function DescriptionLinesPanel({ props, item, index }: PanelProps) {
  const N = index + 1;
  const key = item.key;
  return (
    <div className="mt-3 border-t border-rule pt-3">
      <DescriptionLinesEditor
        lines={item.bullets}
        labelOf={(k) => `Description line ${k} for line ${N}`}
        addLabel="Add description line"
        placeholder="Description line"
        onAdd={() => props.onAddBullet(key)}
        onRemove={(i) => props.onRemoveBullet(key, i)}
        onChange={(i, v) => props.onBulletChange(key, i, v)}
      />
    </div>
  );
}

export function SubItemsPanel({ props, currency, mode, item, index }: PanelProps) {
  const N = index + 1;
  const key = item.key;
  return (
    <div className="mt-3 flex flex-col gap-2 border-t border-rule pt-3">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <h3 className="text-caption font-medium text-ink-700">Sub-items — priced individually; the line totals their sum</h3>
        {mode === 'quotation' && (
          <label className="inline-flex items-center gap-2 text-caption text-ink-700">
            <Switch
              checked={item.showSubPrices}
              label={`Show sub-item prices to the customer on line ${N}`}
              title={
                item.showSubPrices
                  ? 'Customer copy: the main item becomes a title and each sub-item prints its own price.'
                  : 'Customer copy: the full price stays on the main item; the sub-items print as unbilled scope lines.'
              }
              onChange={(on) => props.onChange(key, 'showSubPrices', on)}
            />
            Show sub-item prices to the customer
          </label>
        )}
      </div>
      {item.subItems.map((part, partIndex) => (
        <SubItemRow key={part.id} props={props} currency={currency} mode={mode} item={item} part={part} index={index} partIndex={partIndex} count={item.subItems.length} />
      ))}
      <div className="flex flex-wrap items-center gap-2">
        <Button variant="secondary" size="xs" onClick={() => props.onAddSubRow(key)}>
          Add sub-item
        </Button>
        {(props.allowMergeSubItems ?? true) && (
          <Button
            variant="ghost"
            size="xs"
            title="The sub-item descriptions return as description lines; quantities, costs and margins are discarded."
            onClick={() => props.onDisableSubItems(key)}
          >
            Convert back to a plain line
          </Button>
        )}
      </div>
      <textarea
        rows={1}
        value=""
        readOnly
        aria-label={`Paste sub-item rows for line ${N}`}
        placeholder="Or paste rows from Excel — description, qty, UoM, unit cost, margin %"
        onPaste={(e) => props.onPasteSubRows(key, e)}
        className={cx(inputClass, 'resize-none border-dashed text-small')}
      />
    </div>
  );
}
