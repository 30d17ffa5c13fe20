-- An uploaded logo; without one, documents use the built-in logo.

ALTER TABLE {{schema}}.company_profile ADD COLUMN logo_bytes BYTEA NULL;
ALTER TABLE {{schema}}.company_profile ADD COLUMN logo_mime TEXT NOT NULL DEFAULT '';
