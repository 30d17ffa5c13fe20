-- The client's company name as printed on each revision; empty on older revisions, which then
-- show the client's current name.

ALTER TABLE {{schema}}.quotation_revisions ADD COLUMN recipient_company TEXT NOT NULL DEFAULT '';
