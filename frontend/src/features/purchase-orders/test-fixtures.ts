// Editor lines and states for the purchase-order tests, over the shared order records.
import { IDR, order } from '../../testing/purchase-orders';
import { orderToEditorState, type PurchaseOrderEditorLine, type PurchaseOrderEditorState } from './editor/editor-state';

export { IDR, USD, item, order, source, sourceLine } from '../../testing/purchase-orders';

let keys = 0;

export function line(fields: Partial<PurchaseOrderEditorLine> = {}): PurchaseOrderEditorLine {
  keys++;
  return {
    key: keys,
    clientKey: `client:test-${keys}`,
    persistedClientKey: null,
    description: 'Cable tray',
    uom: 'Pc',
    quantity: '1',
    unitPrice: '1000',
    discountEnabled: false,
    discountPercent: '0',
    quotationItemNo: null,
    quotationSubNo: null,
    groupKey: '',
    parentDescription: '',
    descriptionLines: [],
    ...fields,
  };
}

/** An editor state of the order fixture with the given lines and changes. */
export function editorState(lines: PurchaseOrderEditorLine[], fields: Partial<PurchaseOrderEditorState> = {}): PurchaseOrderEditorState {
  const state = orderToEditorState(order(), IDR);
  return { ...state, lines, nextKey: lines.length, ...fields };
}

