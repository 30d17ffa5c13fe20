-- Sessions gain an absolute cap, the time of their last renewal and the lifetime pair they were
-- issued under. Existing sessions keep their deadlines: the cap is their old expiry.

ALTER TABLE {{schema}}.sessions ADD COLUMN absolute_expires_at TIMESTAMPTZ NULL;
ALTER TABLE {{schema}}.sessions ADD COLUMN last_seen_at TIMESTAMPTZ NULL;
ALTER TABLE {{schema}}.sessions ADD COLUMN remembered BOOLEAN NOT NULL DEFAULT FALSE;

UPDATE {{schema}}.sessions
SET absolute_expires_at = expires_at,
    last_seen_at = created_at,
    remembered = (expires_at - created_at) > INTERVAL '1 day';

ALTER TABLE {{schema}}.sessions ALTER COLUMN absolute_expires_at SET NOT NULL;
ALTER TABLE {{schema}}.sessions ALTER COLUMN last_seen_at SET NOT NULL;
