-- Organizations, the tenancy boundary of purchase orders. A single-tenant installation has exactly
-- one, named after the company.

CREATE TABLE {{schema}}.organizations (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    name TEXT NOT NULL CHECK (name <> ''),
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    suspended_at TIMESTAMPTZ NULL
);

INSERT INTO {{schema}}.organizations (name)
SELECT COALESCE(
    (SELECT NULLIF(BTRIM(legal_name, E' \t\r\n\f\v'), '') FROM {{schema}}.company_profile WHERE id = 1),
    'PT Talvo Miren Dumara')
WHERE NOT EXISTS (SELECT 1 FROM {{schema}}.organizations);
