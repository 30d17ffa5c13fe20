-- The final save: a saved purchase order carries the customer's PO number with its comparison key
-- and who saved it when; one customer cannot have two saved orders with the same number.

ALTER TABLE {{schema}}.purchase_orders
    ADD COLUMN po_number_key TEXT NULL,
    ADD COLUMN saved_at TIMESTAMPTZ NULL,
    ADD COLUMN saved_by BIGINT NULL REFERENCES {{schema}}.users (id),
    ADD COLUMN pdf_absent_confirmed_at TIMESTAMPTZ NULL,
    ADD COLUMN pdf_absent_confirmed_by BIGINT NULL REFERENCES {{schema}}.users (id);

DO $$
BEGIN
    IF EXISTS (
        SELECT 1 FROM {{schema}}.purchase_orders
        WHERE state = 'saved'
          AND (po_number IS NULL
               OR regexp_replace(po_number, '^[\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+|[\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+$', '', 'g') = ''
               OR updated_by IS NULL)) THEN
        RAISE EXCEPTION 'migration 032 found a saved purchase order without a customer number or actor; it cannot be backfilled';
    END IF;
END
$$;

-- Orders saved before this step: the key of their number, and their last write as the save. The
-- key is the number without the surrounding white space that the store trims (the set of the
-- adjustment check, U+FEFF being content), in lower case, as the store computes it on every save.
UPDATE {{schema}}.purchase_orders
SET po_number_key = lower(regexp_replace(po_number,
        '^[\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+|[\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]+$',
        '', 'g')),
    saved_at = updated_at,
    saved_by = updated_by
WHERE state = 'saved';

ALTER TABLE {{schema}}.purchase_orders
    ADD CONSTRAINT purchase_orders_saved_identity_check CHECK (
        state <> 'saved'
        OR (po_number IS NOT NULL AND btrim(po_number) <> ''
            AND po_number_key IS NOT NULL AND po_number_key <> ''
            AND saved_at IS NOT NULL AND saved_by IS NOT NULL));

CREATE UNIQUE INDEX purchase_orders_saved_number_idx
    ON {{schema}}.purchase_orders (org_id, customer_id, po_number_key)
    WHERE state = 'saved' AND po_number_key IS NOT NULL;
