import { describe, expect, it } from 'vitest';
import { saveDraftControl, type SaveDraftFacts } from './save-draft-control';

const idle: SaveDraftFacts = {
  practice: false,
  busy: false,
  saving: false,
  dirty: false,
  draftOpen: false,
  savedUnchanged: false,
  exportedUnchanged: false,
  revision: false,
};

describe('the draft button and why it cannot be used', () => {
  it.each<[string, Partial<SaveDraftFacts>, { label: string; enabled: boolean; reason: string }]>([
    ['a new quotation with work in it', { dirty: true }, { label: 'Save draft', enabled: true, reason: '' }],
    ['an empty new quotation', {}, { label: 'Save draft', enabled: false, reason: 'Nothing to save yet' }],
    ['a saved draft, unchanged', { draftOpen: true, savedUnchanged: true }, { label: 'Update draft', enabled: false, reason: 'No changes since the draft was saved' }],
    ['a saved draft, changed', { draftOpen: true, dirty: true }, { label: 'Update draft', enabled: true, reason: '' }],
    ['a save out: the label says it', { draftOpen: true, dirty: true, saving: true }, { label: 'Saving…', enabled: false, reason: '' }],
    ['a prepare or export out', { dirty: true, busy: true }, { label: 'Save draft', enabled: false, reason: 'Not while the quotation is being prepared or exported' }],
    ['just exported, unchanged', { exportedUnchanged: true }, { label: 'Save draft', enabled: false, reason: 'No changes since the export' }],
    ['a revision opened, unchanged', { revision: true }, { label: 'Save draft', enabled: false, reason: 'No changes to this revision yet' }],
    ['practice, with nothing typed', { practice: true }, { label: 'Save draft', enabled: true, reason: '' }],
  ])('%s', (_, facts, expected) => {
    expect(saveDraftControl({ ...idle, ...facts })).toEqual(expected);
  });
});
