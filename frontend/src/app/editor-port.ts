// What App needs from the quotation editor controller: its unsaved state for the
// guard and the recovery snapshot, and the operations the keyboard and the workspace
// reset call. Until the editor lands, a clean stand-in fills the place; it takes no
// restored snapshot, so no recovery offer is made that could not be honoured.

export interface EditorPort {
  dirty: boolean;
  /** The editor's items, details and customer id; a new object on every change. */
  draft: Record<string, unknown> | null;
  /** Whether a stored draft payload can be loaded into this editor. */
  acceptDraft: (draft: Record<string, unknown>) => boolean;
  /** Loads a restored snapshot as a fresh unsaved quotation; absent when the editor cannot. */
  loadEditorState?: (draft: Record<string, unknown>) => void;
  reset: () => void;
  prepare: () => void;
  exportQuotation: () => void;
  requestNewQuotation: () => void;
  /** Each closes its question and answers true when one was open. */
  cancelDiscard: () => boolean;
  cancelPendingPaste: () => boolean;
}

const nothing = () => {};
const none = () => false;

const placeholderEditor: EditorPort = {
  dirty: false,
  draft: null,
  acceptDraft: none,
  reset: nothing,
  prepare: nothing,
  exportQuotation: nothing,
  requestNewQuotation: nothing,
  cancelDiscard: none,
  cancelPendingPaste: none,
};

export function usePlaceholderEditor(): EditorPort {
  return placeholderEditor;
}
