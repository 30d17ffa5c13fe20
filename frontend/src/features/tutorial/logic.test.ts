import { describe, expect, it } from 'vitest';
import { calculatePurchaseOrderTotals, orderToEditorState } from '../purchase-orders';
import { IDR } from '../../testing/purchase-orders';
import { loadTutorialCompletion, markTutorialCompleted, tutorialCompletionKey, type TutorialStorage } from './completion';
import { dimmingPanels, placeCard, spotlightHole } from './placement';
import { practicePrintedTotals, practicePurchaseOrder, practiceReconciliationTransport, practiceReview, practiceSourceLines } from './practice-data';
import { initialSandboxState, sandboxReducer } from './sandbox-state';
import { backIndex, beaconLabelFor, bodyParagraphs, finishesTour, purchaseOrderTutorialSteps, quotationTutorialSteps } from './steps';
import { tourCandidate, tourKeepsPage, type TourCandidateInput } from './tour-rules';

function memoryStorage(initial: Record<string, string> = {}): TutorialStorage & { data: Record<string, string> } {
  const data = { ...initial };
  return {
    data,
    getItem: (k) => (k in data ? data[k] : null),
    setItem: (k, v) => {
      data[k] = v;
    },
  };
}

const key = tutorialCompletionKey(7);

describe('tutorial completion', () => {
  it.each([
    ['missing', undefined],
    ['blank', '   '],
    ['not JSON', '{nope'],
    ['not an object', '[true]'],
    ['another version', JSON.stringify({ version: 2, completed: { quotation: true, 'purchase-order': true } })],
    ['no completed object', JSON.stringify({ version: 1, completed: true })],
  ])('reads %s as nothing completed', (_name, raw) => {
    const storage = memoryStorage(raw === undefined ? {} : { [key]: raw });
    expect(loadTutorialCompletion(storage, 7)).toEqual({ quotation: false, 'purchase-order': false });
  });

  it('counts only flags stored as true', () => {
    const storage = memoryStorage({ [key]: JSON.stringify({ version: 1, completed: { quotation: 'yes', 'purchase-order': true } }) });
    expect(loadTutorialCompletion(storage, 7)).toEqual({ quotation: false, 'purchase-order': true });
  });

  it('treats unreadable storage and a missing user as nothing completed', () => {
    const throwing: TutorialStorage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('full');
      },
    };
    expect(loadTutorialCompletion(throwing, 7)).toEqual({ quotation: false, 'purchase-order': false });
    expect(loadTutorialCompletion(null, 7)).toEqual({ quotation: false, 'purchase-order': false });
    expect(loadTutorialCompletion(memoryStorage({ [tutorialCompletionKey(0)]: '{"version":1,"completed":{"quotation":true}}' }), 0).quotation).toBe(false);
    expect(markTutorialCompleted(throwing, 7, 'quotation')).toEqual({ quotation: true, 'purchase-order': false });
  });

  it('marks one workspace, keeps the other and writes the versioned record under the user key', () => {
    const storage = memoryStorage();
    markTutorialCompleted(storage, 7, 'purchase-order');
    markTutorialCompleted(storage, 7, 'quotation');
    expect(JSON.parse(storage.data['kivo-features-tutorial:7'])).toEqual({ version: 1, completed: { quotation: true, 'purchase-order': true } });
    expect(loadTutorialCompletion(storage, 8)).toEqual({ quotation: false, 'purchase-order': false });
  });
});

describe('tour steps', () => {
  it('have the documented lengths, unique ids and a final last step', () => {
    for (const [steps, count] of [
      [purchaseOrderTutorialSteps, 19],
      [quotationTutorialSteps, 15],
    ] as const) {
      expect(steps).toHaveLength(count);
      expect(new Set(steps.map((s) => s.id)).size).toBe(count);
      expect(steps[count - 1].final).toBe(true);
      expect(finishesTour(steps, count - 1)).toBe(true);
      expect(finishesTour(steps, count - 2)).toBe(false);
      for (const step of steps) expect(() => document.querySelector(step.target)).not.toThrow();
    }
  });

  it.each([
    ['po-link', 0],
    ['po-selector-continue', 1],
    ['po-selector-confirm', 1],
    ['po-payment-terms', 4],
  ])('Back from %s goes to step %i', (id, expected) => {
    const at = purchaseOrderTutorialSteps.findIndex((s) => s.id === id);
    expect(backIndex(purchaseOrderTutorialSteps, at)).toBe(expected);
  });

  it('has no Back on the first step', () => {
    expect(backIndex(quotationTutorialSteps, 0)).toBeNull();
  });

  it.each([
    ['po-tabs', null],
    ['po-link', 'Click'],
    ['po-selector-quotation', 'Select'],
    ['po-selector-confirm', 'Click'],
    ['po-payment-terms', 'Press'],
    ['po-quote-choice', 'Select'],
  ])('labels the beacon of %s as %s', (id, label) => {
    expect(beaconLabelFor(purchaseOrderTutorialSteps.find((s) => s.id === id)!)).toBe(label);
  });

  it('reads bold, emphasis and paragraphs from a body', () => {
    expect(bodyParagraphs('**B** toggles bold, *I* italic. ‖ Second')).toEqual([
      [{ text: 'B', strong: true }, { text: ' toggles bold, ' }, { text: 'I', em: true }, { text: ' italic.' }],
      [{ text: 'Second' }],
    ]);
  });
});

describe('tour opening rules', () => {
  const base: TourCandidateInput = {
    signedIn: true,
    checkingSession: false,
    activeTour: null,
    helpOpen: false,
    whatsNewWaiting: false,
    sourcePickerOpen: false,
    practicePickerOpen: false,
    replayRequest: null,
    page: 'po',
    completion: { quotation: false, 'purchase-order': false },
  };

  it.each<[string, Partial<TourCandidateInput>, string | null]>([
    ['a purchase-order page', {}, 'purchase-order'],
    ['a quotation page', { page: 'detail' }, 'quotation'],
    ['home', { page: 'home' }, null],
    ['a completed workspace', { completion: { quotation: false, 'purchase-order': true } }, null],
    ['a replay of a completed workspace', { replayRequest: 'purchase-order', completion: { quotation: false, 'purchase-order': true } }, 'purchase-order'],
    ['nobody signed in', { signedIn: false }, null],
    ['the session check', { checkingSession: true }, null],
    ['a running tour', { activeTour: 'quotation' }, null],
    ['the shortcut help', { helpOpen: true }, null],
    ["a waiting what's-new note", { whatsNewWaiting: true }, null],
    ['the real picker', { sourcePickerOpen: true }, null],
    ['the practice picker', { practicePickerOpen: true }, null],
  ])('on %s opens %s', (_name, patch, expected) => {
    expect(tourCandidate({ ...base, ...patch })).toBe(expected);
  });

  it.each([
    ['quotation', 'quotation-settings', true],
    ['quotation', 'po', false],
    ['purchase-order', 'po-settings', true],
    ['purchase-order', 'po-archive', true],
    ['purchase-order', 'quotation-settings', false],
    ['purchase-order', 'settings', false],
  ] as const)('a %s tour on page %s stays: %s', (workspace, page, stays) => {
    expect(tourKeepsPage(workspace, page)).toBe(stays);
  });
});

describe('card placement', () => {
  const view = { width: 1200, height: 800 };

  it.each([
    ['below a small target with room', { top: 100, left: 500, width: 100, height: 40 }, 'bottom'],
    ['above a target at the bottom', { top: 700, left: 500, width: 100, height: 40 }, 'top'],
    ['left of a large target', { top: 50, left: 500, width: 700, height: 600 }, 'left'],
  ])('puts the card %s', (_name, rect, placement) => {
    expect(placeCard({ viewport: view, cardHeight: 200, rect }).placement).toBe(placement);
  });

  it('centres without a target, docks when nothing is dimmed, and uses a sheet in a narrow window', () => {
    expect(placeCard({ viewport: view, cardHeight: 200, rect: null })).toMatchObject({ placement: 'center', left: 410, width: 380 });
    expect(placeCard({ viewport: view, cardHeight: 200, rect: null, spotlightNone: true })).toMatchObject({ placement: 'dock', left: 16, top: 584, width: 360 });
    expect(placeCard({ viewport: { width: 500, height: 800 }, cardHeight: 200, rect: { top: 10, left: 10, width: 10, height: 10 } })).toMatchObject({ placement: 'sheet', left: 12, width: 476, top: 588 });
  });

  it('keeps the card 12 px inside the window', () => {
    const pos = placeCard({ viewport: view, cardHeight: 200, rect: { top: 100, left: 1150, width: 40, height: 20 }, placement: 'bottom' });
    expect(pos.left + pos.width).toBe(1188);
  });

  it('dims everything around the target grown by 6 px', () => {
    const hole = spotlightHole({ top: 100, left: 200, width: 50, height: 20 });
    expect(hole).toEqual({ top: 94, left: 194, width: 62, height: 32 });
    const area = dimmingPanels(hole, view).reduce((sum, p) => sum + p.width * p.height, 0);
    expect(area).toBe(1200 * 800 - 62 * 32);
  });
});

describe('practice data', () => {
  it('sums the source nets to its printed totals', () => {
    const net = practiceSourceLines().reduce((sum, l) => {
      const gross = (l.QuantityScaled / 10000) * l.UnitPriceMinor;
      return sum + gross - (l.DiscountEnabled ? (gross * l.DiscountPercent) / 100 : 0);
    }, 0);
    expect(net).toBe(practicePrintedTotals.subtotal);
    expect(Math.trunc((net * 11) / 100)).toBe(practicePrintedTotals.ppn);
  });

  it('gives the editor an order whose own totals come from its lines while the printed ones stay', () => {
    const order = practicePurchaseOrder('IDR');
    expect(order.GrandTotalMinor).toBe(0);
    const { totals, error } = calculatePurchaseOrderTotals(orderToEditorState(order, IDR), IDR);
    expect(error).toBeNull();
    // 20000000 + 16500000 + 2707500 + 12000000 + 750000
    expect(totals?.subtotalMinor).toBe(51957500n);
    expect([order.PrintedSubtotalMinor, order.PrintedDiscountMinor, order.PrintedPpnMinor, order.PrintedGrandTotalMinor]).toEqual([44807500, 0, 4928825, 49736325]);
  });

  it('builds fresh records each time, so an edit never leaks into the next tour', () => {
    const lines = practiceSourceLines();
    lines[1].DescriptionLines.push('changed');
    expect(practiceSourceLines()[1].DescriptionLines).toEqual(['Tutorial scope A1', 'Tutorial scope A2']);
    const review = practiceReview('USD');
    review.Order.Items.pop();
    expect(practicePurchaseOrder('USD').Items).toHaveLength(5);
    expect(review.Source.Currency).toBe('USD');
  });

  it('answers reconciliation loads as unrecorded and saves nothing', async () => {
    await expect(practiceReconciliationTransport.load('-1')).rejects.toThrow('no reconciliation recorded');
    const session = { marker: 1 } as never;
    await expect(practiceReconciliationTransport.save('-1', session)).resolves.toBe(session);
  });
});

describe('quotation sandbox', () => {
  const start = () => initialSandboxState('Pc');

  it('turns the first line bullet into a sub-item on split', () => {
    const next = sandboxReducer(start(), { type: 'line', op: { op: 'split', key: 1, uom: 'Pc' } });
    expect(next.items[0].subItems.map((s) => [s.id, s.description])).toEqual([[3, 'Practice scope line (MOCK)']]);
    expect(next.items[0].bullets).toEqual([]);
  });

  it('never removes the last line and ignores pastes', () => {
    let state = sandboxReducer(start(), { type: 'line', op: { op: 'remove', key: 2 } });
    expect(state.items.map((i) => i.key)).toEqual([1]);
    state = sandboxReducer(state, { type: 'line', op: { op: 'remove', key: 1, allowEmpty: true } });
    expect(state.items).toHaveLength(1);
    expect(sandboxReducer(state, { type: 'line', op: { op: 'pasteLines', key: 1, lines: [] } })).toBe(state);
  });

  it('numbers new lines on from 3', () => {
    const next = sandboxReducer(start(), { type: 'line', op: { op: 'add', uom: 'Pc' } });
    expect(next.items.map((i) => i.key)).toEqual([1, 2, 3]);
  });
});
