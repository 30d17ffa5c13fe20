-- A free note per revision, at most 1000 characters.

ALTER TABLE {{schema}}.quotation_revisions ADD COLUMN note TEXT NOT NULL DEFAULT '';
ALTER TABLE {{schema}}.quotation_revisions
    ADD CONSTRAINT quotation_revisions_note_length CHECK (char_length(note) <= 1000);
