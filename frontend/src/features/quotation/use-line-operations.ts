// The line grid's edits, each one action on the editor's reducer. A new line or part takes
// the default unit of the moment it is added.
import { useMemo, type ClipboardEvent } from 'react';
import { pastedText, type EditorCore } from './editor-controller';
import type { EditorSubItem } from './editor-model';
import type { LineOp } from './editor-state';
import { lineFromSpreadsheetRow, partFromSpreadsheetRow, spreadsheetRows } from './spreadsheet-paste';

export function useLineOperations(core: EditorCore) {
  const { dispatch, opts, unitRef } = core;
  return useMemo(() => {
    const line = (action: LineOp) => dispatch({ type: 'line', action });
    return {
      onAddItem: () => line({ op: 'add', uom: unitRef.current }),
      onRemoveItem: (key: number) => line({ op: 'remove', key }),
      onChange: (key: number, field: string, value: string | boolean) => line({ op: 'change', key, field: field as never, value }),
      onAddBullet: (key: number) => line({ op: 'addBullet', key }),
      onRemoveBullet: (key: number, index: number) => line({ op: 'removeBullet', key, index }),
      onBulletChange: (key: number, index: number, value: string) => line({ op: 'changeBullet', key, index, value }),
      onEnableSubItems: (key: number) => line({ op: 'split', key, uom: unitRef.current }),
      onDisableSubItems: (key: number) => line({ op: 'merge', key }),
      onAddSubRow: (key: number) => line({ op: 'addPart', key, uom: unitRef.current }),
      onRemoveSubRow: (key: number, id: number) => line({ op: 'removePart', key, id }),
      onPatchSubRow: (key: number, id: number, fields: Partial<EditorSubItem>) => line({ op: 'patchPart', key, id, fields }),
      onMoveSubRow: (key: number, id: number, direction: -1 | 1) => line({ op: 'movePart', key, id, direction }),
      onAddSubBullet: (key: number, id: number) => line({ op: 'addPartBullet', key, id }),
      onRemoveSubBullet: (key: number, id: number, index: number) => line({ op: 'removePartBullet', key, id, index }),
      onSubBulletChange: (key: number, id: number, index: number, value: string) => line({ op: 'changePartBullet', key, id, index, value }),
      // Spreadsheet rows need the currency to read their prices; without it, or
      // without a tab, the paste reaches the field as text.
      onPasteItems: (key: number, event: ClipboardEvent<HTMLElement>) => {
        const { currency, units } = opts.current;
        const text = pastedText(event);
        if (currency === null || !text.includes('\t')) return;
        event.preventDefault();
        const lines = spreadsheetRows(text).map((cells) => lineFromSpreadsheetRow(cells, currency, units ?? [], unitRef.current));
        line({ op: 'pasteLines', key, lines });
      },
      onPasteSubRows: (key: number, event: ClipboardEvent<HTMLElement>) => {
        const { currency, units } = opts.current;
        const text = pastedText(event);
        if (currency === null || (!text.includes('\t') && !text.includes('\n'))) return;
        event.preventDefault();
        // The reducer numbers the parts, so a quick second paste cannot reuse an id.
        const parts = spreadsheetRows(text).map((cells) => {
          const { id: _id, ...part } = partFromSpreadsheetRow(cells, currency, units ?? [], unitRef.current, 0);
          return part;
        });
        line({ op: 'pasteParts', key, parts });
      },
    };
  }, []);
}
