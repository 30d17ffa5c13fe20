-- Verification evidence: each revision's short ID and signature fields, and the public signing keys.

ALTER TABLE {{schema}}.quotation_revisions ADD COLUMN short_id TEXT;
ALTER TABLE {{schema}}.quotation_revisions ADD COLUMN signature TEXT NOT NULL DEFAULT '';
ALTER TABLE {{schema}}.quotation_revisions ADD COLUMN sig_key_id TEXT NOT NULL DEFAULT '';
ALTER TABLE {{schema}}.quotation_revisions ADD COLUMN canonical_sha256 TEXT NOT NULL DEFAULT '';
ALTER TABLE {{schema}}.quotation_revisions ADD COLUMN issuer_name TEXT NOT NULL DEFAULT '';

-- The first 14 hex digits of the quotation's UUID, then the revision number in two hex digits.
-- Two digits stop at 255: LPAD would cut 256 down to "10" and collide with revision 16 on the
-- unique index, so later revisions keep no short ID.
UPDATE {{schema}}.quotation_revisions r
SET short_id = LEFT(LOWER(REPLACE(q.uuid::text, '-', '')), 14) || LPAD(TO_HEX(r.revision_number::integer), 2, '0')
FROM {{schema}}.quotations q
WHERE q.id = r.quotation_id
  AND r.revision_number BETWEEN 0 AND 255;

CREATE UNIQUE INDEX quotation_revisions_short_id_idx ON {{schema}}.quotation_revisions (short_id);

CREATE TABLE {{schema}}.signing_keys (
    key_id TEXT PRIMARY KEY,
    public_key TEXT NOT NULL,
    active BOOLEAN NOT NULL DEFAULT TRUE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT NOW(),
    retired_at TIMESTAMPTZ NULL
);
