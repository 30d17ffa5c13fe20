-- The company's own profile: exactly one row, id 1.

CREATE TABLE {{schema}}.company_profile (
    id SMALLINT PRIMARY KEY CHECK (id = 1),
    legal_name TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    tax_id TEXT NOT NULL DEFAULT '',
    logo_path TEXT NOT NULL DEFAULT '',
    updated_at TIMESTAMPTZ NOT NULL DEFAULT NOW()
);

INSERT INTO {{schema}}.company_profile (id, legal_name) VALUES (1, 'PT Talvo Miren Dumara')
ON CONFLICT (id) DO NOTHING;
