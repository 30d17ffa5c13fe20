// What the editor's draft button says, and why it cannot be used when it cannot: the reason is
// shown beside it and tied to it, so that it is read without a mouse and is true of the editor as
// it is (a saved draft left unchanged is not "nothing to save").

export interface SaveDraftFacts {
  practice: boolean;
  /** A prepare or an export is out. */
  busy: boolean;
  /** A save of the draft is out. */
  saving: boolean;
  /** The editor holds work that nothing has kept. */
  dirty: boolean;
  /** A draft is open (saved at least once). */
  draftOpen: boolean;
  /** The editor shows exactly the open draft as last saved. */
  savedUnchanged: boolean;
  /** The editor shows exactly what it last exported. */
  exportedUnchanged: boolean;
  /** A revision of an issued quotation is open. */
  revision: boolean;
}

export interface SaveDraftControl {
  label: string;
  enabled: boolean;
  /** Why it cannot be used now; empty when it can, or when its label says so ("Saving…"). */
  reason: string;
}

export function saveDraftControl(f: SaveDraftFacts): SaveDraftControl {
  const label = f.saving ? 'Saving…' : f.draftOpen ? 'Update draft' : 'Save draft';
  const enabled = f.practice ? !f.busy : !f.busy && !f.saving && f.dirty;
  let reason = '';
  if (enabled || f.saving) reason = '';
  else if (f.busy) reason = 'Not while the quotation is being prepared or exported';
  else if (f.savedUnchanged) reason = 'No changes since the draft was saved';
  else if (f.exportedUnchanged) reason = 'No changes since the export';
  else if (f.revision) reason = 'No changes to this revision yet';
  else reason = 'Nothing to save yet';
  return { label, enabled, reason };
}

/** The action bar's words for a saved draft: an offer to save again only when there is something to save. */
export function savedDraftText(savedWhen: string, dirty: boolean): string {
  return dirty ? `Draft saved ${savedWhen} — save again to update it` : `Draft saved ${savedWhen}`;
}
