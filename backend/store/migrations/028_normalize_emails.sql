-- Stored e-mails become trimmed and lower case, except where that would make two accounts equal.

UPDATE {{schema}}.users u
SET email = LOWER(TRIM(u.email))
WHERE u.email <> LOWER(TRIM(u.email))
  AND NOT EXISTS (
      SELECT 1 FROM {{schema}}.users other
      WHERE other.id <> u.id AND LOWER(TRIM(other.email)) = LOWER(TRIM(u.email))
  );
