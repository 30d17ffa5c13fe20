-- Repair generations. A source repair installs a new read-only session under the saved order it
-- repaired; the guards admit it, and its items, only inside that repair's own transaction (the
-- repair window) and only in the exact form a repair writes. Every statement tolerates a second run.

ALTER TABLE {{schema}}.purchase_order_reconciliation_sessions ADD COLUMN IF NOT EXISTS repair_correction_id BIGINT NULL;

CREATE UNIQUE INDEX IF NOT EXISTS purchase_order_reconciliation_repair_idx
    ON {{schema}}.purchase_order_reconciliation_sessions (repair_correction_id) WHERE repair_correction_id IS NOT NULL;

CREATE UNIQUE INDEX IF NOT EXISTS purchase_order_corrections_identity_idx
    ON {{schema}}.purchase_order_corrections (id, org_id, purchase_order_id);

-- Repair rows written before this step keep NULL and so never open the window; later rows carry the
-- id of the transaction that inserted them.
ALTER TABLE {{schema}}.purchase_order_source_repairs ADD COLUMN IF NOT EXISTS reconciliation_seed_xid xid8 NULL;
ALTER TABLE {{schema}}.purchase_order_source_repairs ALTER COLUMN reconciliation_seed_xid SET DEFAULT pg_current_xact_id();

-- Tested at commit, after every cascade of the transaction: deleting an order may remove its
-- corrections and its sessions in either order.
ALTER TABLE {{schema}}.purchase_order_reconciliation_sessions
    DROP CONSTRAINT IF EXISTS purchase_order_reconciliation_repair_correction_fk;
ALTER TABLE {{schema}}.purchase_order_reconciliation_sessions
    ADD CONSTRAINT purchase_order_reconciliation_repair_correction_fk
    FOREIGN KEY (repair_correction_id, org_id, purchase_order_id)
    REFERENCES {{schema}}.purchase_order_corrections (id, org_id, purchase_order_id)
    DEFERRABLE INITIALLY DEFERRED;
ALTER TABLE {{schema}}.purchase_order_reconciliation_sessions
    DROP CONSTRAINT IF EXISTS purchase_order_reconciliation_repair_audit_fk;
ALTER TABLE {{schema}}.purchase_order_reconciliation_sessions
    ADD CONSTRAINT purchase_order_reconciliation_repair_audit_fk
    FOREIGN KEY (repair_correction_id)
    REFERENCES {{schema}}.purchase_order_source_repairs (correction_id)
    DEFERRABLE INITIALLY DEFERRED;

-- The repair window: the order is saved at exactly the version that a source repair by this
-- active administrator produced in the current transaction, and points at the exact revision.
CREATE OR REPLACE FUNCTION {{schema}}.purchase_order_reconciliation_repair_seed_ok(
    p_po_id BIGINT, p_org_id UUID, p_correction_id BIGINT, p_quotation_id BIGINT, p_revision SMALLINT,
    p_revision_id BIGINT, p_po_version BIGINT, p_actor_id BIGINT) RETURNS BOOLEAN
LANGUAGE plpgsql AS $$
BEGIN
    IF p_correction_id IS NULL OR p_actor_id IS NULL OR p_revision_id IS NULL THEN
        RETURN FALSE;
    END IF;
    RETURN EXISTS (
        SELECT 1
        FROM {{schema}}.purchase_orders po
        JOIN {{schema}}.purchase_order_corrections c
            ON c.id = p_correction_id AND c.org_id = p_org_id AND c.purchase_order_id = p_po_id
           AND c.kind = 'source_repair' AND c.reason IS NOT NULL AND btrim(c.reason) <> ''
           AND c.actor = p_actor_id AND c.resulting_version = p_po_version
        JOIN {{schema}}.purchase_order_source_repairs sr
            ON sr.correction_id = c.id AND sr.new_quotation_id = p_quotation_id AND sr.new_source_revision = p_revision
           AND sr.reconciliation_seed_xid IS NOT NULL AND sr.reconciliation_seed_xid = pg_current_xact_id()
        JOIN {{schema}}.users u ON u.id = p_actor_id AND u.role = 'admin' AND u.is_active
        JOIN {{schema}}.quotation_revisions r
            ON r.id = p_revision_id AND r.quotation_id = p_quotation_id AND r.revision_number = p_revision
        WHERE po.id = p_po_id AND po.org_id = p_org_id AND po.state = 'saved' AND po.version = p_po_version
          AND po.quotation_id = p_quotation_id AND po.source_revision = p_revision);
END
$$;

CREATE OR REPLACE FUNCTION {{schema}}.purchase_order_reconciliation_session_guard() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    order_saved BOOLEAN;
    frozen_fields_kept BOOLEAN;
BEGIN
    IF TG_OP = 'INSERT' THEN
        IF NOT EXISTS (SELECT 1 FROM {{schema}}.quotation_revisions r
                       WHERE r.quotation_id = NEW.source_quotation_id AND r.revision_number = NEW.source_revision) THEN
            RAISE EXCEPTION 'source revision %/% does not exist', NEW.source_quotation_id, NEW.source_revision
                USING ERRCODE = '23514';
        END IF;
        order_saved := EXISTS (SELECT 1 FROM {{schema}}.purchase_orders WHERE id = NEW.purchase_order_id AND state = 'saved');
        IF NEW.readonly OR order_saved THEN
            IF {{schema}}.purchase_order_reconciliation_repair_seed_ok(
                    NEW.purchase_order_id, NEW.org_id, NEW.repair_correction_id, NEW.source_quotation_id,
                    NEW.source_revision, NEW.source_revision_id, NEW.po_version, NEW.created_by) IS NOT TRUE THEN
                RAISE EXCEPTION 'purchase order % is saved; reconciliation session % may only be installed by the source repair that produced version %',
                    NEW.purchase_order_id, NEW.id, NEW.po_version USING ERRCODE = '23514';
            END IF;
            IF (NEW.active AND NEW.readonly) IS NOT TRUE THEN
                RAISE EXCEPTION 'a repair session must be installed active and read-only' USING ERRCODE = '23514';
            END IF;
        END IF;
        RETURN NEW;
    END IF;

    IF TG_OP = 'DELETE' THEN
        IF NOT EXISTS (SELECT 1 FROM {{schema}}.purchase_orders WHERE id = OLD.purchase_order_id) THEN
            RETURN OLD;  -- the cascade of the order's deletion
        END IF;
        IF OLD.readonly THEN
            RAISE EXCEPTION 'purchase order reconciliation session % is read-only; it cannot be deleted', OLD.id
                USING ERRCODE = '23514';
        END IF;
        IF EXISTS (SELECT 1 FROM {{schema}}.purchase_orders WHERE id = OLD.purchase_order_id AND state = 'saved') THEN
            RAISE EXCEPTION 'purchase order % is saved; its reconciliation session % cannot be deleted',
                OLD.purchase_order_id, OLD.id USING ERRCODE = '23514';
        END IF;
        RETURN OLD;
    END IF;

    IF (NEW.source_quotation_id, NEW.source_revision) IS DISTINCT FROM (OLD.source_quotation_id, OLD.source_revision)
       AND NOT EXISTS (SELECT 1 FROM {{schema}}.quotation_revisions r
                       WHERE r.quotation_id = NEW.source_quotation_id AND r.revision_number = NEW.source_revision) THEN
        RAISE EXCEPTION 'source revision %/% does not exist', NEW.source_quotation_id, NEW.source_revision
            USING ERRCODE = '23514';
    END IF;
    IF NEW.repair_correction_id IS DISTINCT FROM OLD.repair_correction_id THEN
        RAISE EXCEPTION 'purchase order reconciliation session % is immutable; its repair link cannot be changed', OLD.id
            USING ERRCODE = '23514';
    END IF;

    order_saved := EXISTS (SELECT 1 FROM {{schema}}.purchase_orders WHERE id = OLD.purchase_order_id AND state = 'saved');
    IF OLD.readonly OR order_saved THEN
        IF NEW.source_revision_id IS NOT NULL AND NEW.source_revision_id IS DISTINCT FROM OLD.source_revision_id THEN
            IF OLD.readonly THEN
                RAISE EXCEPTION 'purchase order reconciliation session % is read-only; its source revision may only be cleared',
                    OLD.id USING ERRCODE = '23514';
            END IF;
            RAISE EXCEPTION 'purchase order % is saved; its reconciliation session % may only clear its source revision',
                OLD.purchase_order_id, OLD.id USING ERRCODE = '23514';
        END IF;
        frozen_fields_kept :=
            (NEW.org_id, NEW.purchase_order_id, NEW.source_quotation_id, NEW.source_revision, NEW.generation,
             NEW.readonly, NEW.po_version, NEW.line_identities, NEW.created_by, NEW.created_at)
            IS NOT DISTINCT FROM
            (OLD.org_id, OLD.purchase_order_id, OLD.source_quotation_id, OLD.source_revision, OLD.generation,
             OLD.readonly, OLD.po_version, OLD.line_identities, OLD.created_by, OLD.created_at);
        IF frozen_fields_kept AND (
               (OLD.source_revision_id IS NOT NULL AND NEW.source_revision_id IS NULL AND NEW.active = OLD.active)
            OR (NEW.source_revision_id IS NOT DISTINCT FROM OLD.source_revision_id AND OLD.active AND NOT NEW.active)) THEN
            NEW.updated_at := NOW();
            RETURN NEW;
        END IF;
        IF OLD.readonly THEN
            RAISE EXCEPTION 'purchase order reconciliation session % is read-only; record a new session instead', OLD.id
                USING ERRCODE = '23514';
        END IF;
        RAISE EXCEPTION 'purchase order % is saved; its reconciliation session % is immutable',
            OLD.purchase_order_id, OLD.id USING ERRCODE = '23514';
    END IF;

    NEW.updated_at := NOW();
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS purchase_order_reconciliation_sessions_guard_trigger
    ON {{schema}}.purchase_order_reconciliation_sessions;
CREATE TRIGGER purchase_order_reconciliation_sessions_guard_trigger
    BEFORE INSERT OR UPDATE OR DELETE ON {{schema}}.purchase_order_reconciliation_sessions
    FOR EACH ROW EXECUTE FUNCTION {{schema}}.purchase_order_reconciliation_session_guard();

-- A line discount {Enabled, Percent} or a tax basis {TaxZone, TaxType, ServiceCategory}, with
-- member names exactly so.
CREATE OR REPLACE FUNCTION {{schema}}.purchase_order_reconciliation_value_object_ok(p_value JSONB) RETURNS BOOLEAN
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    member_count INTEGER;
    percent_text TEXT;
BEGIN
    IF p_value IS NULL OR jsonb_typeof(p_value) <> 'object' THEN
        RETURN FALSE;
    END IF;
    SELECT COUNT(*) INTO member_count FROM jsonb_object_keys(p_value);
    IF member_count = 2 AND p_value ?& ARRAY['Enabled', 'Percent'] THEN
        IF jsonb_typeof(p_value -> 'Enabled') <> 'boolean' OR jsonb_typeof(p_value -> 'Percent') <> 'number' THEN
            RETURN FALSE;
        END IF;
        percent_text := p_value ->> 'Percent';
        RETURN CASE WHEN percent_text ~ '^[0-9]{1,3}$' THEN percent_text::integer <= 100 ELSE FALSE END;
    END IF;
    IF member_count = 3 AND p_value ?& ARRAY['TaxZone', 'TaxType', 'ServiceCategory'] THEN
        RETURN jsonb_typeof(p_value -> 'TaxZone') = 'string'
           AND jsonb_typeof(p_value -> 'TaxType') = 'string'
           AND jsonb_typeof(p_value -> 'ServiceCategory') = 'string';
    END IF;
    RETURN FALSE;
END
$$;

-- A canonical terminal item: resolved, attributed, with a well-formed history, and with key,
-- references, kind, values and resolution in the form its field asks for. Never NULL.
CREATE OR REPLACE FUNCTION {{schema}}.purchase_order_reconciliation_item_shape_ok(
    p_key TEXT, p_field TEXT, p_kind TEXT, p_line_key TEXT, p_source_ref TEXT, p_po_value JSONB,
    p_source_value JSONB, p_status TEXT, p_resolution TEXT, p_actor_id BIGINT, p_history JSONB) RETURNS BOOLEAN
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    event JSONB;
    member_count INTEGER;
    value_type TEXT;
    number_text TEXT;
    ref_form CONSTANT TEXT := '^[0-9]+(\.[0-9]+)?$';
    value_resolutions CONSTANT TEXT[] := ARRAY['kept_po', 'used_quotation', 'values_now_match'];
    line_resolutions CONSTANT TEXT[] := ARRAY['kept_po', 'used_quotation', 'values_now_match', 'line_removed'];
BEGIN
    -- Terminal.
    IF p_status IS DISTINCT FROM 'resolved' OR p_resolution IS NULL OR p_actor_id IS NULL OR p_actor_id < 1 THEN
        RETURN FALSE;
    END IF;

    -- History: at least one event of the eight-member form.
    IF p_history IS NULL OR jsonb_typeof(p_history) <> 'array' OR jsonb_array_length(p_history) < 1 THEN
        RETURN FALSE;
    END IF;
    FOR event IN SELECT e FROM jsonb_array_elements(p_history) AS h (e) LOOP
        IF jsonb_typeof(event) <> 'object' THEN
            RETURN FALSE;
        END IF;
        SELECT COUNT(*) INTO member_count FROM jsonb_object_keys(event);
        IF member_count <> 8 OR NOT event ?& ARRAY['Kind', 'SourceLineRef', 'POValue', 'SourceValue', 'Status',
                                                   'Resolution', 'ActorID', 'At'] THEN
            RETURN FALSE;
        END IF;
        IF jsonb_typeof(event -> 'Kind') <> 'string'
           OR (event ->> 'Kind') NOT IN ('difference', 'missing_line', 'extra_line', 'duplicate_match', 'tax_basis') THEN
            RETURN FALSE;
        END IF;
        IF jsonb_typeof(event -> 'SourceLineRef') NOT IN ('string', 'null') THEN
            RETURN FALSE;
        END IF;
        FOREACH value_type IN ARRAY ARRAY[jsonb_typeof(event -> 'POValue'), jsonb_typeof(event -> 'SourceValue')] LOOP
            IF value_type NOT IN ('string', 'number', 'boolean', 'object', 'null') THEN
                RETURN FALSE;
            END IF;
        END LOOP;
        IF jsonb_typeof(event -> 'POValue') = 'object'
           AND NOT {{schema}}.purchase_order_reconciliation_value_object_ok(event -> 'POValue') THEN
            RETURN FALSE;
        END IF;
        IF jsonb_typeof(event -> 'SourceValue') = 'object'
           AND NOT {{schema}}.purchase_order_reconciliation_value_object_ok(event -> 'SourceValue') THEN
            RETURN FALSE;
        END IF;
        IF jsonb_typeof(event -> 'Status') <> 'string' OR (event ->> 'Status') NOT IN ('resolved', 'unresolved') THEN
            RETURN FALSE;
        END IF;
        IF jsonb_typeof(event -> 'Resolution') <> 'null'
           AND (jsonb_typeof(event -> 'Resolution') <> 'string'
                OR (event ->> 'Resolution') NOT IN ('kept_po', 'used_quotation', 'values_now_match', 'acknowledged_missing',
                                                    'acknowledged_extra', 'match_corrected', 'line_removed')) THEN
            RETURN FALSE;
        END IF;
        IF jsonb_typeof(event -> 'ActorID') <> 'number' THEN
            RETURN FALSE;
        END IF;
        number_text := event ->> 'ActorID';
        IF number_text !~ '^[0-9]+$' THEN
            RETURN FALSE;
        END IF;
        IF number_text::numeric <= 0 THEN
            RETURN FALSE;
        END IF;
        IF jsonb_typeof(event -> 'At') <> 'string'
           OR (event ->> 'At') !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})$' THEN
            RETURN FALSE;
        END IF;
    END LOOP;

    -- The field's own rules.
    IF p_field IN ('header:paymentTerms', 'header:incoterms', 'header:discountPercent') THEN
        IF p_key IS DISTINCT FROM p_field OR p_line_key IS NOT NULL OR p_source_ref IS NOT NULL
           OR p_kind IS DISTINCT FROM 'difference' OR NOT (p_resolution = ANY (value_resolutions)) THEN
            RETURN FALSE;
        END IF;
        IF p_field = 'header:discountPercent' THEN
            FOREACH number_text IN ARRAY ARRAY[
                CASE WHEN jsonb_typeof(p_po_value) = 'number' THEN p_po_value #>> '{}' END,
                CASE WHEN jsonb_typeof(p_source_value) = 'number' THEN p_source_value #>> '{}' END] LOOP
                IF number_text IS NULL OR number_text !~ '^[0-9]{1,3}$' THEN
                    RETURN FALSE;
                END IF;
                IF number_text::integer > 100 THEN
                    RETURN FALSE;
                END IF;
            END LOOP;
            RETURN TRUE;
        END IF;
        RETURN COALESCE(jsonb_typeof(p_po_value) = 'string' AND jsonb_typeof(p_source_value) = 'string', FALSE);
    END IF;

    IF p_field IN ('line:description', 'line:uom', 'line:quantity', 'line:unitPrice', 'line:discount') THEN
        IF p_line_key IS NULL OR NOT (p_line_key ~ '^id:[0-9]+$' OR left(p_line_key, 7) = 'client:')
           OR p_key IS DISTINCT FROM ('line:' || p_line_key || ':' || substr(p_field, 6))
           OR p_source_ref IS NULL OR p_kind IS DISTINCT FROM 'difference'
           OR NOT (p_resolution = ANY (line_resolutions)) THEN
            RETURN FALSE;
        END IF;
        IF p_field IN ('line:description', 'line:uom') THEN
            RETURN COALESCE(jsonb_typeof(p_po_value) = 'string' AND jsonb_typeof(p_source_value) = 'string', FALSE);
        END IF;
        IF p_field = 'line:discount' THEN
            RETURN COALESCE(jsonb_typeof(p_po_value) = 'object' AND jsonb_typeof(p_source_value) = 'object'
                            AND (SELECT COUNT(*) FROM jsonb_object_keys(p_po_value)) = 2
                            AND (SELECT COUNT(*) FROM jsonb_object_keys(p_source_value)) = 2
                            AND p_po_value ?& ARRAY['Enabled', 'Percent'] AND p_source_value ?& ARRAY['Enabled', 'Percent']
                            AND {{schema}}.purchase_order_reconciliation_value_object_ok(p_po_value)
                            AND {{schema}}.purchase_order_reconciliation_value_object_ok(p_source_value), FALSE);
        END IF;
        -- Quantity above 0, unit price at least 0; whole numbers of any size.
        FOREACH number_text IN ARRAY ARRAY[
            CASE WHEN jsonb_typeof(p_po_value) = 'number' THEN p_po_value #>> '{}' END,
            CASE WHEN jsonb_typeof(p_source_value) = 'number' THEN p_source_value #>> '{}' END] LOOP
            IF number_text IS NULL OR number_text !~ '^-?[0-9]+$' THEN
                RETURN FALSE;
            END IF;
            IF p_field = 'line:quantity' AND number_text::numeric <= 0 THEN
                RETURN FALSE;
            END IF;
            IF p_field = 'line:unitPrice' AND number_text::numeric < 0 THEN
                RETURN FALSE;
            END IF;
        END LOOP;
        RETURN TRUE;
    END IF;

    IF p_field = 'line:match' THEN
        IF p_line_key IS NULL OR p_key IS DISTINCT FROM ('line:' || p_line_key || ':match')
           OR jsonb_typeof(p_source_value) IS DISTINCT FROM 'null' THEN
            RETURN FALSE;
        END IF;
        IF jsonb_typeof(p_po_value) = 'string' AND (p_po_value #>> '{}') !~ ref_form THEN
            RETURN FALSE;
        END IF;
        IF p_kind = 'extra_line' THEN
            RETURN p_source_ref IS NULL AND COALESCE(jsonb_typeof(p_po_value) IN ('string', 'null'), FALSE);
        END IF;
        IF p_kind = 'duplicate_match' THEN
            RETURN p_source_ref IS NOT NULL AND p_source_ref ~ ref_form
               AND COALESCE(jsonb_typeof(p_po_value) = 'string' AND (p_po_value #>> '{}') = p_source_ref, FALSE);
        END IF;
        RETURN FALSE;
    END IF;

    IF p_field = 'source:match' THEN
        RETURN p_source_ref IS NOT NULL AND p_source_ref ~ ref_form
           AND p_key IS NOT DISTINCT FROM ('source:' || p_source_ref || ':match')
           AND p_line_key IS NULL AND p_kind IS NOT DISTINCT FROM 'missing_line'
           AND COALESCE(jsonb_typeof(p_po_value) = 'null', FALSE)
           AND COALESCE(jsonb_typeof(p_source_value) = 'string' AND (p_source_value #>> '{}') = p_source_ref, FALSE);
    END IF;

    IF p_field = 'link:taxBasis' THEN
        RETURN p_key IS NOT DISTINCT FROM 'link:taxBasis' AND p_line_key IS NULL AND p_source_ref IS NULL
           AND p_kind IS NOT DISTINCT FROM 'tax_basis' AND p_resolution IN ('kept_po', 'used_quotation')
           AND COALESCE(jsonb_typeof(p_po_value) = 'object' AND jsonb_typeof(p_source_value) = 'object'
                        AND (SELECT COUNT(*) FROM jsonb_object_keys(p_po_value)) = 3
                        AND (SELECT COUNT(*) FROM jsonb_object_keys(p_source_value)) = 3
                        AND p_po_value ?& ARRAY['TaxZone', 'TaxType', 'ServiceCategory']
                        AND p_source_value ?& ARRAY['TaxZone', 'TaxType', 'ServiceCategory']
                        AND {{schema}}.purchase_order_reconciliation_value_object_ok(p_po_value)
                        AND {{schema}}.purchase_order_reconciliation_value_object_ok(p_source_value), FALSE);
    END IF;

    RETURN FALSE;
END
$$;

CREATE OR REPLACE FUNCTION {{schema}}.purchase_order_reconciliation_item_guard() RETURNS trigger
LANGUAGE plpgsql AS $$
DECLARE
    target RECORD;
    session_found BOOLEAN;
BEGIN
    IF TG_OP = 'DELETE' THEN
        IF NOT EXISTS (SELECT 1 FROM {{schema}}.purchase_orders WHERE id = OLD.purchase_order_id) THEN
            RETURN OLD;  -- the cascade of the order's deletion
        END IF;
        IF EXISTS (SELECT 1 FROM {{schema}}.purchase_order_reconciliation_sessions WHERE id = OLD.session_id AND readonly) THEN
            RAISE EXCEPTION 'purchase order reconciliation item % is read-only; it cannot be deleted', OLD.id
                USING ERRCODE = '23514';
        END IF;
        IF EXISTS (SELECT 1 FROM {{schema}}.purchase_orders WHERE id = OLD.purchase_order_id AND state = 'saved') THEN
            RAISE EXCEPTION 'purchase order % is saved; its reconciliation item % cannot be deleted',
                OLD.purchase_order_id, OLD.id USING ERRCODE = '23514';
        END IF;
        RETURN OLD;
    END IF;

    IF TG_OP = 'INSERT' THEN
        SELECT s.readonly, s.active, s.created_by, s.repair_correction_id, s.source_quotation_id, s.source_revision,
               s.source_revision_id, s.po_version
        INTO target
        FROM {{schema}}.purchase_order_reconciliation_sessions s
        WHERE s.id = NEW.session_id AND s.org_id = NEW.org_id;
        session_found := FOUND;
        IF (session_found AND target.readonly)
           OR EXISTS (SELECT 1 FROM {{schema}}.purchase_orders WHERE id = NEW.purchase_order_id AND state = 'saved') THEN
            IF NOT session_found OR {{schema}}.purchase_order_reconciliation_repair_seed_ok(
                    NEW.purchase_order_id, NEW.org_id, target.repair_correction_id, target.source_quotation_id,
                    target.source_revision, target.source_revision_id, target.po_version, target.created_by) IS NOT TRUE THEN
                IF session_found AND target.readonly THEN
                    RAISE EXCEPTION 'purchase order reconciliation session % is read-only; it cannot gain items', NEW.session_id
                        USING ERRCODE = '23514';
                END IF;
                RAISE EXCEPTION 'purchase order % is saved; its reconciliation session cannot gain items', NEW.purchase_order_id
                    USING ERRCODE = '23514';
            END IF;
            IF NEW.actor_id IS DISTINCT FROM target.created_by THEN
                RAISE EXCEPTION 'a repair session may only be seeded by the actor who performed the repair'
                    USING ERRCODE = '23514';
            END IF;
            IF target.active IS NOT TRUE THEN
                RAISE EXCEPTION 'a repair session must be active while it is being seeded' USING ERRCODE = '23514';
            END IF;
            IF {{schema}}.purchase_order_reconciliation_item_shape_ok(
                    NEW.key, NEW.field, NEW.kind, NEW.line_key, NEW.source_line_ref, NEW.po_value, NEW.source_value,
                    NEW.status, NEW.resolution, NEW.actor_id, NEW.history) IS NOT TRUE THEN
                RAISE EXCEPTION 'reconciliation item % is not a canonical terminal item', NEW.key USING ERRCODE = '23514';
            END IF;
        END IF;
        RETURN NEW;
    END IF;

    -- An update may move an item, so the destination is tested before the origin. The repair
    -- window opens no update.
    IF EXISTS (SELECT 1 FROM {{schema}}.purchase_order_reconciliation_sessions WHERE id = NEW.session_id AND readonly) THEN
        RAISE EXCEPTION 'purchase order reconciliation session % is read-only; it cannot gain items', NEW.session_id
            USING ERRCODE = '23514';
    END IF;
    IF EXISTS (SELECT 1 FROM {{schema}}.purchase_orders WHERE id = NEW.purchase_order_id AND state = 'saved') THEN
        RAISE EXCEPTION 'purchase order % is saved; its reconciliation session cannot gain items', NEW.purchase_order_id
            USING ERRCODE = '23514';
    END IF;
    IF EXISTS (SELECT 1 FROM {{schema}}.purchase_order_reconciliation_sessions WHERE id = OLD.session_id AND readonly) THEN
        RAISE EXCEPTION 'purchase order reconciliation item % is read-only; record a new decision instead', OLD.id
            USING ERRCODE = '23514';
    END IF;
    IF EXISTS (SELECT 1 FROM {{schema}}.purchase_orders WHERE id = OLD.purchase_order_id AND state = 'saved') THEN
        RAISE EXCEPTION 'purchase order % is saved; its reconciliation item % is immutable',
            OLD.purchase_order_id, OLD.id USING ERRCODE = '23514';
    END IF;
    NEW.updated_at := NOW();
    RETURN NEW;
END
$$;

DROP TRIGGER IF EXISTS purchase_order_reconciliation_items_guard_trigger
    ON {{schema}}.purchase_order_reconciliation_items;
CREATE TRIGGER purchase_order_reconciliation_items_guard_trigger
    BEFORE INSERT OR UPDATE OR DELETE ON {{schema}}.purchase_order_reconciliation_items
    FOR EACH ROW EXECUTE FUNCTION {{schema}}.purchase_order_reconciliation_item_guard();
