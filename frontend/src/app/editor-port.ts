// What App needs from the quotation editor controller: its unsaved state for the
// guard and the recovery snapshot, and the operations the keyboard and the workspace
// reset call.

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
