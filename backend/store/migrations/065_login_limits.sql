-- The sign-in limiter's counts, shared by every service instance on this database. Three budgets:
--   'pair'    one account from one client address: a block after too many failures, as the
--             in-memory limiter had it for the account alone;
--   'address' one client address over every account, per window (password spraying);
--   'account' one account over every address, per window: past its ceiling it slows attempts
--             from addresses that already failed on it, so others cannot lock a member out.
-- Accounts are kept as a digest of the normalised e-mail. Rows live until expires_at, which is
-- never before the end of a block.

CREATE TABLE {{schema}}.login_limits (
    scope TEXT NOT NULL CHECK (scope IN ('pair', 'address', 'account')),
    account TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    failures INTEGER NOT NULL DEFAULT 0 CHECK (failures >= 0),
    window_start TIMESTAMPTZ NOT NULL,
    blocked_until TIMESTAMPTZ NULL,
    last_admitted TIMESTAMPTZ NULL,
    expires_at TIMESTAMPTZ NOT NULL,
    PRIMARY KEY (scope, account, address)
);

CREATE INDEX login_limits_expires_idx ON {{schema}}.login_limits (expires_at);

-- Counts one attempt before its password is checked, atomically over the three budgets: '' when
-- the attempt may go on, else the budget that refused it ('pair', 'address', 'account'); a refused
-- attempt counts nowhere. Rows are locked in one fixed order (address, account, pair), so
-- concurrent attempts wait for each other and never deadlock.
CREATE FUNCTION {{schema}}.login_admit(
    p_account TEXT, p_address TEXT, p_now TIMESTAMPTZ,
    p_pair_max INTEGER, p_pair_cooldown INTERVAL, p_address_max INTEGER, p_account_max INTEGER,
    p_window INTERVAL, p_account_gap INTERVAL, p_retention INTERVAL)
RETURNS TEXT LANGUAGE plpgsql AS $$
DECLARE
    a {{schema}}.login_limits%ROWTYPE;
    c {{schema}}.login_limits%ROWTYPE;
    p {{schema}}.login_limits%ROWTYPE;
    a_failures INTEGER;
    a_start TIMESTAMPTZ;
    c_failures INTEGER;
    c_start TIMESTAMPTZ;
    pair_blocked TIMESTAMPTZ;
BEGIN
    -- The no-op update takes the row lock and hands the current row back in one statement.
    INSERT INTO {{schema}}.login_limits AS t (scope, account, address, window_start, expires_at)
    VALUES ('address', '', p_address, p_now, p_now + p_window)
    ON CONFLICT (scope, account, address) DO UPDATE SET scope = t.scope
    RETURNING t.* INTO a;
    a_failures := a.failures;
    a_start := a.window_start;
    IF p_now >= a_start + p_window THEN
        a_failures := 0;
        a_start := p_now;
    END IF;
    IF a_failures >= p_address_max THEN
        RETURN 'address';
    END IF;

    INSERT INTO {{schema}}.login_limits AS t (scope, account, address, window_start, expires_at)
    VALUES ('account', p_account, '', p_now, p_now + p_window)
    ON CONFLICT (scope, account, address) DO UPDATE SET scope = t.scope
    RETURNING t.* INTO c;
    c_failures := c.failures;
    c_start := c.window_start;
    IF p_now >= c_start + p_window THEN
        c_failures := 0;
        c_start := p_now;
    END IF;

    INSERT INTO {{schema}}.login_limits AS t (scope, account, address, window_start, expires_at)
    VALUES ('pair', p_account, p_address, p_now, p_now + p_window)
    ON CONFLICT (scope, account, address) DO UPDATE SET scope = t.scope
    RETURNING t.* INTO p;
    IF p.failures >= p_pair_max AND p.blocked_until IS NOT NULL AND p_now < p.blocked_until THEN
        RETURN 'pair';
    END IF;
    -- Past the account's ceiling, an address that already failed on it waits its turn; an
    -- address without failures on it (its member, most likely) is not held back.
    IF c_failures >= p_account_max AND p.failures > 0
       AND c.last_admitted IS NOT NULL AND p_now < c.last_admitted + p_account_gap THEN
        RETURN 'account';
    END IF;

    UPDATE {{schema}}.login_limits
    SET failures = a_failures + 1, window_start = a_start, expires_at = a_start + p_window
    WHERE scope = 'address' AND account = '' AND address = p_address;
    UPDATE {{schema}}.login_limits
    SET failures = c_failures + 1, window_start = c_start, last_admitted = p_now,
        expires_at = GREATEST(c_start + p_window, p_now + p_account_gap)
    WHERE scope = 'account' AND account = p_account AND address = '';
    -- Reaching or passing the limit starts a full block; the count is kept until a success.
    pair_blocked := CASE WHEN p.failures + 1 >= p_pair_max THEN p_now + p_pair_cooldown ELSE p.blocked_until END;
    UPDATE {{schema}}.login_limits
    SET failures = p.failures + 1, blocked_until = pair_blocked,
        expires_at = GREATEST(p_now + p_retention, COALESCE(pair_blocked, p_now))
    WHERE scope = 'pair' AND account = p_account AND address = p_address;

    -- A few expired rows go with every admitted attempt; rows another attempt holds are left.
    DELETE FROM {{schema}}.login_limits
    WHERE ctid = ANY (ARRAY(SELECT ctid FROM {{schema}}.login_limits WHERE expires_at < p_now
                            ORDER BY expires_at LIMIT 20 FOR UPDATE SKIP LOCKED));
    RETURN '';
END;
$$;

-- The password was right: the pair is forgotten, and the attempt it counted is taken back from
-- the address and account windows it fell in.
CREATE FUNCTION {{schema}}.login_succeeded(p_account TEXT, p_address TEXT, p_now TIMESTAMPTZ, p_window INTERVAL)
RETURNS VOID LANGUAGE plpgsql AS $$
BEGIN
    UPDATE {{schema}}.login_limits SET failures = failures - 1
    WHERE scope = 'address' AND account = '' AND address = p_address
      AND failures > 0 AND p_now < window_start + p_window;
    UPDATE {{schema}}.login_limits SET failures = failures - 1
    WHERE scope = 'account' AND account = p_account AND address = ''
      AND failures > 0 AND p_now < window_start + p_window;
    DELETE FROM {{schema}}.login_limits WHERE scope = 'pair' AND account = p_account AND address = p_address;
END;
$$;
