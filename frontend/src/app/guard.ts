// The unsaved-changes guard's decisions, apart from React: whether the page being
// left holds unsaved work, whether a request must ask first, and what the dialog says.
import type { PageId } from './pages';

export type DirtyPages = Partial<Record<PageId, boolean>>;

/** "po" is dirty by the guard's own flag, which the purchase-order editor sets. */
export function isPageDirty(page: PageId, dirtyPages: DirtyPages, guardDirty: boolean): boolean {
  return dirtyPages[page] === true || (page === 'po' && guardDirty);
}

/** A request to the page already shown, with nothing to run, never asks. */
export function mustAsk(current: PageId, target: PageId, hasAfter: boolean, dirty: boolean): boolean {
  return dirty && (target !== current || hasAfter);
}

export const savedDraftDescription = 'The draft was saved earlier. Changes since then will be lost.';

export const repairDescription = 'The choices made for this source repair will be lost.';

/** `draftSaved`: the editor's work is a draft saved before, so only what changed since is at stake. */
export function describeUnsaved(page: PageId, draftSaved = false): string {
  if (page === 'create') return draftSaved ? savedDraftDescription : 'The quotation in the editor has unsaved changes. They will be lost.';
  if (page === 'admin-company') return 'The company profile has unsaved changes. They will be lost.';
  return savedDraftDescription;
}
