-- The currency in which the company quotes.

ALTER TABLE {{schema}}.company_profile ADD COLUMN currency TEXT NOT NULL DEFAULT 'IDR';
