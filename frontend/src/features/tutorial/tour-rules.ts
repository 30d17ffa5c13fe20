// When a tour opens and what keeps it open, as plain functions of the page's state.
import type { TutorialCompletion, TutorialWorkspace } from './completion';

export const autoOpenDelayMs = 450;

const quotationPages = new Set(['create', 'drafts', 'archive', 'detail']);
const purchaseOrderPages = new Set(['po', 'po-drafts', 'po-archive']);

/** The workspace whose tour a page belongs to, or null. */
export function workspaceOfPage(page: string): TutorialWorkspace | null {
  if (quotationPages.has(page)) return 'quotation';
  if (purchaseOrderPages.has(page)) return 'purchase-order';
  return null;
}

/** Whether an open tour may stay on the page: its own workspace, or that workspace's settings page. */
export function tourKeepsPage(workspace: TutorialWorkspace, page: string): boolean {
  if (workspaceOfPage(page) === workspace) return true;
  return page === (workspace === 'quotation' ? 'quotation-settings' : 'po-settings');
}

export function replayPageOf(workspace: TutorialWorkspace): string {
  return workspace === 'quotation' ? 'create' : 'po';
}

export interface TourCandidateInput {
  signedIn: boolean;
  checkingSession: boolean;
  activeTour: TutorialWorkspace | null;
  helpOpen: boolean;
  whatsNewWaiting: boolean;
  sourcePickerOpen: boolean;
  practicePickerOpen: boolean;
  replayRequest: TutorialWorkspace | null;
  page: string;
  completion: TutorialCompletion;
}

/** The tour that should open after the delay, or null when nothing should. */
export function tourCandidate(input: TourCandidateInput): TutorialWorkspace | null {
  if (!input.signedIn || input.checkingSession || input.activeTour !== null) return null;
  if (input.helpOpen || input.whatsNewWaiting || input.sourcePickerOpen || input.practicePickerOpen) return null;
  if (input.replayRequest !== null) return input.replayRequest;
  const workspace = workspaceOfPage(input.page);
  if (workspace === null || input.completion[workspace]) return null;
  return workspace;
}
