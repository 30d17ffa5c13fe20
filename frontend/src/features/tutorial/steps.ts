// The two tours as data, and the rules that walk through them.
import type { TutorialWorkspace } from './completion';

export type StepAdvance = 'next' | 'click' | 'focus' | 'event';
export type StepPlacement = 'top' | 'bottom' | 'left' | 'right' | 'auto';

export interface TutorialStepAction {
  label: string;
  action: string;
}

export interface TutorialStep {
  id: string;
  target: string;
  page?: string;
  title: string;
  /** Paragraphs are separated by "‖"; **words** are emphasised. */
  body: string;
  advance?: StepAdvance;
  advanceEvent?: string;
  beaconLabel?: string;
  spotlight?: 'none';
  placement?: StepPlacement;
  backTo?: string;
  onLeave?: string;
  action?: TutorialStepAction;
  reveal?: string;
  final?: boolean;
}

export const openSelectorAction = 'open-tutorial-selector';
export const closeSelectorAction = 'close-tutorial-selector';
export const linkedEventKey = 'po-tutorial-linked';
export const quoteResolvedEventKey = 'po-tutorial-quote-resolved';
export const ghostResolvedEventKey = 'po-ghost-resolved';

const reopenSelector: TutorialStepAction = { label: 'Open the practice selector again', action: openSelectorAction };

export const purchaseOrderTutorialSteps: readonly TutorialStep[] = [
  {
    id: 'po-tabs',
    target: '[data-tutorial="po-tabs"]',
    title: 'One workspace, three views',
    body: '**Editor** enters the order, **Drafts** hold unfinished work, and **Archive** keeps finalized records and their corrections.',
  },
  {
    id: 'po-link',
    target: '[data-tutorial="po-link-button"]',
    page: 'po',
    advance: 'click',
    title: 'A purchase order begins with a quotation',
    body: 'Every purchase order follows one issued quotation revision. Click **Link a Quotation** to choose the practice quotation — nothing is written to your real quotation or purchase-order lists.',
  },
  {
    id: 'po-selector-quotation',
    target: '[data-tutorial="tutorial-quotation-row"]',
    advance: 'click',
    beaconLabel: 'Select',
    spotlight: 'none',
    onLeave: closeSelectorAction,
    action: reopenSelector,
    title: 'Select the practice quotation',
    body: 'Choose **TUT-2026-001**. It is the only quotation in this sandbox, so nothing real is touched.',
  },
  {
    id: 'po-selector-continue',
    target: '[data-tutorial="tutorial-selector-continue"]',
    advance: 'click',
    spotlight: 'none',
    backTo: 'po-link',
    onLeave: closeSelectorAction,
    action: reopenSelector,
    title: 'Keep revision 0 and continue',
    body: 'The practice quotation has one issued revision, already selected. **Continue** moves to the final check.',
  },
  {
    id: 'po-selector-confirm',
    target: '[data-tutorial="tutorial-selector-confirm"]',
    advance: 'event',
    advanceEvent: linkedEventKey,
    beaconLabel: 'Click',
    spotlight: 'none',
    backTo: 'po-link',
    onLeave: closeSelectorAction,
    action: reopenSelector,
    title: 'Confirm the source',
    body: '**Confirm source** links the practice order to this exact revision. The selector closes and the source values appear beside your fields; nothing is saved.',
  },
  {
    id: 'po-payment-terms',
    target: '[data-tutorial="po-payment-terms"]',
    page: 'po',
    advance: 'focus',
    placement: 'top',
    title: 'Quotation values appear inline',
    body: 'A **blue** border is a quotation value you have not used yet. Press **Payment terms** to compare it with yours and choose a side. ‖ This is the practice order; nothing is written to your real records.',
  },
  {
    id: 'po-quote-bar',
    target: '[data-tutorial="po-quote-bar"]',
    page: 'po',
    reveal: 'quote-bar',
    title: 'Value from quotation',
    body: 'The bar shows the value this quotation carries: **30 days**. **Use quotation value** fills the field with it; **Use my value** keeps the value you entered. ‖ The guide keeps the bar open while you read it, even after Next.',
  },
  {
    id: 'po-quote-choice',
    target: '[data-tutorial="po-quote-bar-actions"]',
    page: 'po',
    advance: 'event',
    advanceEvent: quoteResolvedEventKey,
    placement: 'right',
    reveal: 'quote-bar-choice',
    title: 'Choose the value to keep',
    body: 'Either button answers this step. The next step explains what the field’s border says about the value you kept.',
  },
  {
    id: 'po-quote-result',
    target: '[data-tutorial="po-payment-terms"]',
    page: 'po',
    placement: 'top',
    title: 'The border is the answer',
    body: '**Green** means this field is using the quotation’s value. **White** means your own value is kept. ‖ Editing the field brings the choice back, so nothing is locked in.',
  },
  {
    id: 'po-ghost',
    target: '[data-quotation-ghost]',
    page: 'po',
    title: 'A ghost is the whole quotation item',
    body: 'This split ghost shows its **parent**, both **priced parts** and their **scope lines** — exactly what the quotation carries. ‖ It waits here because your line’s values differ from it. The next step lets you accept or ignore it.',
  },
  {
    id: 'po-ghost-choice',
    target: '[data-tutorial="po-ghost-actions"]',
    page: 'po',
    advance: 'event',
    advanceEvent: ghostResolvedEventKey,
    title: 'Accept or ignore the ghost',
    body: '**✓** copies the quotation’s parent, parts and scope onto your line. **✕** keeps the values you entered and records the omission. Either answer moves the guide on.',
  },
  {
    id: 'po-ghost-result',
    target: '[data-tutorial="po-lines"] input[aria-label="Description for line 2"]',
    page: 'po',
    title: 'The line now carries your choice',
    body: 'Accepted, the line uses the quotation values. Ignored, it keeps the PO values you entered and the omission is recorded. ‖ Editing or removing an accepted line brings its ghost back, so you can decide again.',
  },
  {
    id: 'po-extra',
    target: '[data-tutorial="po-add-line"]',
    page: 'po',
    title: 'Your own lines stay yours',
    body: 'A line with no quotation match is an extra. It stays on the order and is acknowledged automatically; unmatched quotation items wait below, ready to add or ignore.',
  },
  {
    id: 'po-totals',
    target: '[data-tutorial="po-totals"]',
    page: 'po',
    title: 'The PO keeps its own totals',
    body: 'Subtotal, PPN and grand total belong to this purchase order. The printed quotation totals sit beside them as source evidence, never as a number the PO must force itself to match.',
  },
  {
    id: 'po-document',
    target: '[data-tutorial="po-document"]',
    page: 'po',
    title: "Keep the customer's PDF with the order",
    body: 'Attach the customer’s purchase-order PDF when you have it. It stays with the record as evidence; a final save without one asks you to confirm the omission deliberately.',
  },
  {
    id: 'po-final-save',
    target: '[data-tutorial="po-final-save"]',
    page: 'po',
    title: 'Final Save confirms the order',
    body: 'This is the one-way transition to a saved record. The optional confirmation number is issued here, and the practice order is never saved.',
  },
  {
    id: 'po-drafts',
    target: '[data-tutorial="po-drafts-list"]',
    page: 'po-drafts',
    title: 'Drafts are unfinished orders',
    body: 'Your real purchase-order drafts live here. The practice order from this tour is deliberately not in the list.',
  },
  {
    id: 'po-archive',
    target: '[data-tutorial="po-archive-list"]',
    page: 'po-archive',
    title: 'Saved records and corrections',
    body: 'Finalized purchase orders live in the Archive. Open one for its saved values, source revisions, PDF and correction history.',
  },
  {
    id: 'po-settings-tutorial',
    target: '[data-tutorial="po-settings-tutorial"]',
    page: 'po-settings',
    final: true,
    title: 'Replay this tutorial anytime',
    body: 'This card lives in Purchase Order settings. **Replay tutorial** starts the tour again from the first step whenever you want it.',
  },
];

export const quotationTutorialSteps: readonly TutorialStep[] = [
  {
    id: 'quotation-tabs',
    target: '[data-tutorial="quotation-tabs"]',
    title: 'One workspace, three views',
    body: '**Editor** builds the quotation, **Drafts** hold unfinished work, and **Archive** keeps every issued revision. The tabs stay put while you move between them.',
  },
  {
    id: 'quotation-note',
    target: '[data-tutorial="quotation-note"]',
    page: 'create',
    advance: 'focus',
    title: 'Write the note, then format it',
    body: 'Focus the practice note. A formatting toolbar appears above it, and everything you type stays in this sandbox.',
  },
  {
    id: 'quotation-note-toolbar',
    target: '[data-tutorial="quotation-note-toolbar"]',
    page: 'create',
    title: 'Bold, italic and lists',
    body: '**B** toggles bold, *I* italic, and the two list buttons start a bullet or numbered list. The same commands work from the keyboard. ‖ The note prints under the line items on the customer quotation.',
  },
  {
    id: 'quotation-subject',
    target: '[data-tutorial="quotation-subject"]',
    page: 'create',
    advance: 'focus',
    title: 'Paste the details from Excel',
    body: 'The subject prints above the lines. Focus it, or paste a row from Excel — in the real editor one paste fills the subject, recipient and the rest of the details in a single step.',
  },
  {
    id: 'quotation-details',
    target: '[data-tutorial="quotation-customer"]',
    page: 'create',
    title: 'Start with the customer',
    body: 'The customer drives the printed details. Recipient, subject, validity, payment terms and tax sit around it, and all of them become a snapshot on the issued revision — later customer edits cannot rewrite an old quotation.',
  },
  {
    id: 'quotation-line-cost',
    target: '[data-tutorial="quotation-line-cost"]',
    page: 'create',
    advance: 'next',
    beaconLabel: 'Type',
    title: 'Type a cost and watch the sell price',
    body: "The first line is a practice service. Type any cost into **Unit cost** — try 7500000 — and the line's sell price updates beside it as you type. Then press **Next** to keep going. Nothing leaves this workspace.",
  },
  {
    id: 'quotation-line-sell',
    target: '[data-tutorial="quotation-line-row"]',
    page: 'create',
    title: 'Cost, margin and discount make the sell price',
    body: "A line's sell price starts at its cost, adds that line's margin, then takes off any row discount. The Summary rail adds every line together, so each practice edit moves the totals.",
  },
  {
    id: 'quotation-line-margin',
    target: '[data-tutorial="quotation-line-margin"]',
    page: 'create',
    advance: 'click',
    title: 'Margin is set per line',
    body: 'This line carries a 15% margin. Click its switch to turn the margin off: the sell price drops at once. Turn it back on whenever you like — one line\'s margin never applies to another.',
  },
  {
    id: 'quotation-line-discount',
    target: '[data-tutorial="quotation-line-discount"]',
    page: 'create',
    advance: 'click',
    title: 'Discount comes after margin',
    body: 'Cost plus margin is the list price, and a row discount then comes off it. Click the switch — this line has 10% ready — and the sell price drops while what we pay the supplier stays the same.',
  },
  {
    id: 'quotation-line-split',
    target: '[data-tutorial="quotation-line-split"]',
    page: 'create',
    advance: 'click',
    title: 'Split a line into priced parts',
    body: '**Split into sub-items** turns the line into a package. The parent price moves out, so enter each part’s cost, margin and discount — the line becomes their sum at quantity 1. The rail follows along.',
  },
  {
    id: 'quotation-totals',
    target: '[data-tutorial="quotation-totals"]',
    page: 'create',
    placement: 'left',
    title: 'Know the number before you issue it',
    body: 'The rail separates the customer subtotal and PPN from the internal margin, PPh22 and nett profit. Internal economics never print on the customer document.',
  },
  {
    id: 'quotation-actions',
    target: '[data-tutorial="quotation-actions"]',
    page: 'create',
    title: 'Save a draft, or issue a revision',
    body: '**Save draft** keeps the work editable. **Export PDF** stores a numbered, signed revision that can never change; the next export becomes the following revision. ‖ There is nothing to press on this step: the practice quotation is never saved, so pointing here creates no draft and no revision.',
  },
  {
    id: 'quotation-drafts',
    target: '[data-tutorial="quotation-drafts-list"]',
    page: 'drafts',
    title: 'Pick up unfinished work',
    body: 'Only you see your drafts. Opening one returns it to the editor; exporting it turns it into a real quotation and removes it from this list.',
  },
  {
    id: 'quotation-archive',
    target: '[data-tutorial="quotation-archive-list"]',
    page: 'archive',
    title: 'Every issued revision lives here',
    body: 'Search or filter, then open a row for its revisions, the customer document and the verification code. Any record can start a purchase order with one action.',
  },
  {
    id: 'quotation-settings-tutorial',
    target: '[data-tutorial="quotation-settings-tutorial"]',
    page: 'quotation-settings',
    final: true,
    title: 'Replay this tutorial anytime',
    body: 'This card lives in Quotation settings. **Replay tutorial** starts the tour again from the first step whenever you want it.',
  },
];

export function tutorialStepsFor(workspace: TutorialWorkspace): readonly TutorialStep[] {
  return workspace === 'quotation' ? quotationTutorialSteps : purchaseOrderTutorialSteps;
}

export function advanceOf(step: TutorialStep): StepAdvance {
  return step.advance ?? 'next';
}

/** The pill beside the target: the step's own label, else one that names the expected gesture. */
export function beaconLabelFor(step: TutorialStep): string | null {
  if (step.beaconLabel) return step.beaconLabel;
  switch (advanceOf(step)) {
    case 'click':
      return 'Click';
    case 'focus':
      return 'Press';
    case 'event':
      return 'Select';
    default:
      return null;
  }
}

export function triggerHintFor(step: TutorialStep): string | null {
  switch (advanceOf(step)) {
    case 'click':
      return 'Click the highlighted control';
    case 'focus':
      return 'Focus the highlighted field';
    case 'event':
      return 'Use the highlighted control';
    default:
      return null;
  }
}

/** Whether the step's button reads Finish: a final step, or the last one. */
export function finishesTour(steps: readonly TutorialStep[], index: number): boolean {
  return steps[index]?.final === true || index >= steps.length - 1;
}

/** Where Back goes from step `index`; null on the first step. */
export function backIndex(steps: readonly TutorialStep[], index: number): number | null {
  if (index <= 0) return null;
  const named = steps[index]?.backTo;
  if (named) {
    const at = steps.findIndex((s) => s.id === named);
    if (at >= 0) return at;
  }
  return index - 1;
}

/** A change of page between two steps: the later step names a page the earlier did not. */
export function isPageChange(from: TutorialStep | undefined, to: TutorialStep): boolean {
  return to.page !== undefined && to.page !== from?.page;
}

export interface BodyRun {
  text: string;
  strong?: boolean;
  em?: boolean;
}

/** A step body as paragraphs of runs: "‖" separates paragraphs, **x** is strong, *x* emphasised. */
export function bodyParagraphs(body: string): BodyRun[][] {
  return body.split('‖').map((paragraph) => {
    const runs: BodyRun[] = [];
    const pattern = /\*\*([^*]+)\*\*|\*([^*]+)\*/g;
    const text = paragraph.trim();
    let last = 0;
    for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
      if (m.index > last) runs.push({ text: text.slice(last, m.index) });
      runs.push(m[1] !== undefined ? { text: m[1], strong: true } : { text: m[2], em: true });
      last = m.index + m[0].length;
    }
    if (last < text.length) runs.push({ text: text.slice(last) });
    return runs;
  });
}

/** The plain text of a body, as a screen reader's description reads it. */
export function bodyText(body: string): string {
  return bodyParagraphs(body)
    .map((runs) => runs.map((r) => r.text).join(''))
    .join(' ');
}
