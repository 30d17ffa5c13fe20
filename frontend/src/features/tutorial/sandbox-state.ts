// The quotation tour's practice editor: made-up details and lines, changed through the
// real editor's line operations, and never sent anywhere.
import { applyLineOp, defaultDetails, newSubItem, type EditorDetails, type EditorItem, type LineOp } from '../quotation';

export const practiceCustomerId = 9001;
export const practiceCustomerName = 'Kivo Features Tutorial (MOCK)';

export interface SandboxState {
  customerId: number;
  details: EditorDetails;
  items: EditorItem[];
  nextItemKey: number;
  nextSubItemId: number;
}

export type SandboxAction =
  | { type: 'details'; patch: Partial<EditorDetails> }
  | { type: 'customer'; customerId: number }
  | { type: 'line'; op: LineOp };

export function initialSandboxState(canonicalUnit: string): SandboxState {
  const panelA = {
    ...newSubItem(1, 'Tutorial panel A (MOCK)', canonicalUnit),
    qty: '2',
    unitCost: '2500000',
    marginEnabled: true,
    marginPercent: '10',
    bullets: ['Practice scope A (MOCK)'],
  };
  const panelB = {
    ...newSubItem(2, 'Tutorial panel B (MOCK)', canonicalUnit),
    qty: '1',
    unitCost: '1750000',
    discountEnabled: true,
    discountPercent: '5',
  };
  return {
    customerId: practiceCustomerId,
    details: {
      ...defaultDetails,
      subject: 'Features Tutorial practice quotation (MOCK)',
      recipientName: 'Practice Recipient (MOCK)',
      validity: 30,
      paymentTerm: 90,
      discountPercent: 0,
      incoterm: 'EXW',
      taxZone: 'FTZ',
      taxType: 'Goods',
      serviceCategory: '',
      note: 'Practice note (MOCK) — safe to edit and format.',
    },
    items: [
      {
        key: 1,
        description: 'Tutorial installation service (MOCK)',
        bullets: ['Practice scope line (MOCK)'],
        qty: '2',
        uom: canonicalUnit,
        unitPrice: '5000000',
        marginEnabled: true,
        marginPercent: '15',
        discountEnabled: false,
        discountPercent: '10',
        subItems: [],
        showSubPrices: false,
      },
      {
        key: 2,
        description: 'Tutorial equipment package (MOCK)',
        bullets: [],
        qty: '1',
        uom: canonicalUnit,
        unitPrice: '',
        marginEnabled: false,
        marginPercent: '0',
        discountEnabled: false,
        discountPercent: '0',
        subItems: [panelA, panelB],
        showSubPrices: true,
      },
    ],
    nextItemKey: 3,
    nextSubItemId: 3,
  };
}

export function sandboxReducer(state: SandboxState, action: SandboxAction): SandboxState {
  switch (action.type) {
    case 'details':
      return { ...state, details: { ...state.details, ...action.patch } };
    case 'customer':
      return { ...state, customerId: action.customerId };
    case 'line': {
      // Pastes are left alone here: the practice lines take typing, not clipboard rows.
      if (action.op.op === 'pasteLines' || action.op.op === 'pasteParts') return state;
      const { op } = action;
      const removing = op.op === 'remove' ? { ...op, allowEmpty: false } : op;
      const lines = applyLineOp({ items: state.items, nextItemKey: state.nextItemKey, nextSubItemId: state.nextSubItemId }, removing);
      return { ...state, ...lines };
    }
  }
}
