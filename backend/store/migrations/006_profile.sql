-- An optional avatar picture per account.

ALTER TABLE {{schema}}.users ADD COLUMN avatar BYTEA NULL;
ALTER TABLE {{schema}}.users ADD COLUMN avatar_mime TEXT NOT NULL DEFAULT '';
