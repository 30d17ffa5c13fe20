-- Each revision keeps the currency its amounts were written in.

ALTER TABLE {{schema}}.quotation_revisions ADD COLUMN currency TEXT NOT NULL DEFAULT 'IDR';
