-- Which editor alias belongs to which first line row of which purchase order. A claim outlives the
-- row, the alias's later replacement, session generations and the source quotation; only the
-- physical deletion of the purchase order releases it. A NULL owner permanently reserves an alias
-- whose owning row was no longer known when the table was filled.

CREATE TABLE IF NOT EXISTS {{schema}}.purchase_order_line_aliases (
    org_id UUID NOT NULL,
    purchase_order_id BIGINT NOT NULL,
    client_key TEXT NOT NULL CHECK (char_length(client_key) BETWEEN 8 AND 120 AND client_key LIKE 'client:%'),
    owner_line_id BIGINT NULL CHECK (owner_line_id IS NULL OR owner_line_id > 0),
    PRIMARY KEY (purchase_order_id, client_key),
    FOREIGN KEY (purchase_order_id, org_id) REFERENCES {{schema}}.purchase_orders (id, org_id) ON DELETE CASCADE
);

-- Claims from what the database still knows: aliases on live rows, then aliases retained in the
-- line identities of every session generation. Conflicting evidence stops the migration rather
-- than guessing an owner.
DO $$
DECLARE
    evidence RECORD;
    alias_key TEXT;
    owner_value JSONB;
    owner_number NUMERIC;
BEGIN
    LOCK TABLE {{schema}}.purchase_orders, {{schema}}.purchase_order_items,
               {{schema}}.purchase_order_reconciliation_sessions IN SHARE ROW EXCLUSIVE MODE;

    CREATE TEMPORARY TABLE alias_evidence (
        org_id UUID,
        purchase_order_id BIGINT,
        client_key TEXT,
        owner_line_id BIGINT NULL
    ) ON COMMIT DROP;

    INSERT INTO alias_evidence (org_id, purchase_order_id, client_key, owner_line_id)
    SELECT po.org_id, i.purchase_order_id, i.client_key, i.id
    FROM {{schema}}.purchase_order_items i
    JOIN {{schema}}.purchase_orders po ON po.id = i.purchase_order_id
    WHERE i.client_key IS NOT NULL;

    FOR evidence IN
        SELECT po.org_id, s.purchase_order_id, e.identity
        FROM {{schema}}.purchase_order_reconciliation_sessions s
        JOIN {{schema}}.purchase_orders po ON po.id = s.purchase_order_id
        CROSS JOIN LATERAL jsonb_array_elements(s.line_identities) AS e (identity)
    LOOP
        IF jsonb_typeof(evidence.identity) IS DISTINCT FROM 'object'
           OR jsonb_typeof(evidence.identity -> 'Key') IS DISTINCT FROM 'string' THEN
            CONTINUE;
        END IF;
        alias_key := evidence.identity ->> 'Key';
        IF left(alias_key, 7) <> 'client:' THEN
            CONTINUE;
        END IF;
        IF char_length(alias_key) NOT BETWEEN 8 AND 120 THEN
            RAISE EXCEPTION 'purchase order % has malformed retained alias (not recoverable as ownership): %',
                evidence.purchase_order_id, left(alias_key, 120) USING ERRCODE = '23514';
        END IF;
        owner_value := evidence.identity -> 'ID';
        IF owner_value IS NULL OR jsonb_typeof(owner_value) = 'null' THEN
            INSERT INTO alias_evidence VALUES (evidence.org_id, evidence.purchase_order_id, alias_key, NULL);
            CONTINUE;
        END IF;
        owner_number := CASE WHEN jsonb_typeof(owner_value) = 'number' THEN (owner_value #>> '{}')::numeric END;
        IF owner_number IS NULL OR owner_number <> trunc(owner_number)
           OR owner_number < 1 OR owner_number > 9223372036854775807 THEN
            RAISE EXCEPTION 'purchase order % has malformed retained alias owner for % (not recoverable as ownership)',
                evidence.purchase_order_id, left(alias_key, 120) USING ERRCODE = '23514';
        END IF;
        INSERT INTO alias_evidence VALUES (evidence.org_id, evidence.purchase_order_id, alias_key, owner_number::bigint);
    END LOOP;

    SELECT e.purchase_order_id, e.client_key, e.owner_line_id INTO evidence
    FROM alias_evidence e
    JOIN {{schema}}.purchase_order_items i ON i.id = e.owner_line_id
    WHERE i.purchase_order_id <> e.purchase_order_id
    ORDER BY e.purchase_order_id, e.client_key
    LIMIT 1;
    IF FOUND THEN
        RAISE EXCEPTION 'purchase order % claims alias % owned by row % of another purchase order (not recoverable as ownership)',
            evidence.purchase_order_id, left(evidence.client_key, 120), evidence.owner_line_id USING ERRCODE = '23514';
    END IF;

    SELECT e.purchase_order_id, e.client_key, array_agg(DISTINCT e.owner_line_id ORDER BY e.owner_line_id) AS owners
    INTO evidence
    FROM alias_evidence e
    WHERE e.owner_line_id IS NOT NULL
    GROUP BY e.purchase_order_id, e.client_key
    HAVING COUNT(DISTINCT e.owner_line_id) > 1
    ORDER BY e.purchase_order_id, e.client_key
    LIMIT 1;
    IF FOUND THEN
        RAISE EXCEPTION 'purchase order % has competing owners % for alias % (resolve with evidence, not automatic cleanup)',
            evidence.purchase_order_id, evidence.owners, left(evidence.client_key, 120) USING ERRCODE = '23514';
    END IF;

    -- A recorded binding wins over snapshots without one.
    INSERT INTO {{schema}}.purchase_order_line_aliases (org_id, purchase_order_id, client_key, owner_line_id)
    SELECT DISTINCT ON (e.purchase_order_id, e.client_key) e.org_id, e.purchase_order_id, e.client_key, e.owner_line_id
    FROM alias_evidence e
    WHERE e.owner_line_id IS NOT NULL
    ORDER BY e.purchase_order_id, e.client_key
    ON CONFLICT DO NOTHING;

    INSERT INTO {{schema}}.purchase_order_line_aliases (org_id, purchase_order_id, client_key, owner_line_id)
    SELECT DISTINCT ON (e.purchase_order_id, e.client_key) e.org_id, e.purchase_order_id, e.client_key, NULL
    FROM alias_evidence e
    ORDER BY e.purchase_order_id, e.client_key
    ON CONFLICT DO NOTHING;
END
$$;

CREATE OR REPLACE FUNCTION {{schema}}.purchase_order_line_alias_guard() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF TG_OP = 'UPDATE' THEN
        RAISE EXCEPTION 'purchase order line alias ownership is append-only' USING ERRCODE = '23514';
    END IF;
    IF EXISTS (SELECT 1 FROM {{schema}}.purchase_orders WHERE id = OLD.purchase_order_id) THEN
        RAISE EXCEPTION 'purchase order line alias % of purchase order % is retained and cannot be deleted',
            left(OLD.client_key, 120), OLD.purchase_order_id USING ERRCODE = '23514';
    END IF;
    RETURN OLD;  -- the cascade of the order's deletion
END
$$;

DROP TRIGGER IF EXISTS purchase_order_line_alias_guard_trigger ON {{schema}}.purchase_order_line_aliases;
CREATE TRIGGER purchase_order_line_alias_guard_trigger
    BEFORE UPDATE OR DELETE ON {{schema}}.purchase_order_line_aliases
    FOR EACH ROW EXECUTE FUNCTION {{schema}}.purchase_order_line_alias_guard();
