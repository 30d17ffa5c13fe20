-- Who issued a revision and who attached its archived PDF, and when. The PDF is attached once, by
-- the user who exported the revision; revisions stored before this keep NULL here and take no
-- attach any more. A deleted user leaves the revision's record without a name.

ALTER TABLE {{schema}}.quotation_documents
    ADD COLUMN issued_by BIGINT NULL REFERENCES {{schema}}.users (id) ON DELETE SET NULL,
    ADD COLUMN attached_by BIGINT NULL REFERENCES {{schema}}.users (id) ON DELETE SET NULL,
    ADD COLUMN attached_at TIMESTAMPTZ NULL;
