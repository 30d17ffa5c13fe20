-- Set while a backup restore replaces the schema: every instance then refuses writes and sign-ins
-- until the restored schema takes this one's place (it arrives with the mark cleared).
ALTER TABLE {{schema}}.organizations ADD COLUMN IF NOT EXISTS restoring_since TIMESTAMPTZ NULL;
