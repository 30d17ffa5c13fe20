-- Each draft keeps the currency its amounts were written in.

ALTER TABLE {{schema}}.quotation_drafts ADD COLUMN currency TEXT NOT NULL DEFAULT 'IDR';
