-- Repairs databases created while an external sign-in existed beside passwords: its column and
-- every check that mentions it go, and the password hash becomes mandatory. Each statement can
-- run again harmlessly.

DO $$
DECLARE
    c RECORD;
BEGIN
    FOR c IN
        SELECT conname FROM pg_constraint
        WHERE conrelid = '{{schema}}.users'::regclass
          AND contype = 'c'
          AND pg_get_constraintdef(oid) LIKE '%google_sub%'
    LOOP
        EXECUTE format('ALTER TABLE {{schema}}.users DROP CONSTRAINT %I', c.conname);
    END LOOP;
END
$$;

ALTER TABLE {{schema}}.users DROP COLUMN IF EXISTS google_sub;
ALTER TABLE {{schema}}.users ALTER COLUMN password_hash SET NOT NULL;
