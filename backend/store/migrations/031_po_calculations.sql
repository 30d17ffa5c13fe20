-- Customer-facing figures of a purchase order: each line's gross, row discount and net, the
-- subtotal, PPN and grand total, and the source revision's printed totals copied as evidence. Every
-- amount stays within 0..2^53-1 (the adjustment within ±(2^53-1)) so it travels as a JSON number.

ALTER TABLE {{schema}}.purchase_orders
    ADD COLUMN discount_percent SMALLINT NOT NULL DEFAULT 0 CHECK (discount_percent BETWEEN 0 AND 100),
    ADD COLUMN subtotal_minor BIGINT NOT NULL DEFAULT 0 CHECK (subtotal_minor >= 0),
    ADD COLUMN discount_minor BIGINT NOT NULL DEFAULT 0 CHECK (discount_minor >= 0),
    ADD COLUMN ppn_bps SMALLINT NOT NULL DEFAULT 0 CHECK (ppn_bps BETWEEN 0 AND 10000),
    ADD COLUMN ppn_minor BIGINT NOT NULL DEFAULT 0 CHECK (ppn_minor >= 0),
    ADD COLUMN adjustment_minor BIGINT NOT NULL DEFAULT 0,
    ADD COLUMN adjustment_reason TEXT NOT NULL DEFAULT '' CHECK (char_length(adjustment_reason) <= 200),
    ADD COLUMN grand_total_minor BIGINT NOT NULL DEFAULT 0 CHECK (grand_total_minor >= 0),
    ADD COLUMN printed_subtotal_minor BIGINT NOT NULL DEFAULT 0 CHECK (printed_subtotal_minor >= 0),
    ADD COLUMN printed_discount_minor BIGINT NOT NULL DEFAULT 0 CHECK (printed_discount_minor >= 0),
    ADD COLUMN printed_ppn_minor BIGINT NOT NULL DEFAULT 0 CHECK (printed_ppn_minor >= 0),
    ADD COLUMN printed_grand_total_minor BIGINT NOT NULL DEFAULT 0 CHECK (printed_grand_total_minor >= 0);

-- The switch is stored, not inferred from the percent: a row set to 0 % stays apart from an untouched one.
ALTER TABLE {{schema}}.purchase_order_items
    ADD COLUMN discount_enabled BOOLEAN NOT NULL DEFAULT FALSE,
    ADD COLUMN discount_percent SMALLINT NOT NULL DEFAULT 0 CHECK (discount_percent BETWEEN 0 AND 100),
    ADD COLUMN gross_minor BIGINT NOT NULL DEFAULT 0 CHECK (gross_minor >= 0),
    ADD COLUMN discount_minor BIGINT NOT NULL DEFAULT 0 CHECK (discount_minor >= 0),
    ADD COLUMN net_minor BIGINT NOT NULL DEFAULT 0 CHECK (net_minor >= 0);

ALTER TABLE {{schema}}.purchase_order_items
    ADD CONSTRAINT purchase_order_items_net_formula_check CHECK (net_minor = gross_minor - discount_minor),
    ADD CONSTRAINT purchase_order_items_discount_bound_check CHECK (discount_minor <= gross_minor),
    ADD CONSTRAINT purchase_order_items_exact_range_check CHECK (
        quantity_scaled BETWEEN 1 AND 9007199254740991
        AND unit_price_minor BETWEEN 0 AND 9007199254740991
        AND gross_minor BETWEEN 0 AND 9007199254740991
        AND discount_minor BETWEEN 0 AND 9007199254740991
        AND net_minor BETWEEN 0 AND 9007199254740991);

ALTER TABLE {{schema}}.purchase_orders
    ADD CONSTRAINT purchase_orders_exact_range_check CHECK (
        subtotal_minor BETWEEN 0 AND 9007199254740991
        AND discount_minor BETWEEN 0 AND 9007199254740991
        AND ppn_minor BETWEEN 0 AND 9007199254740991
        AND grand_total_minor BETWEEN 0 AND 9007199254740991
        AND printed_subtotal_minor BETWEEN 0 AND 9007199254740991
        AND printed_discount_minor BETWEEN 0 AND 9007199254740991
        AND printed_ppn_minor BETWEEN 0 AND 9007199254740991
        AND printed_grand_total_minor BETWEEN 0 AND 9007199254740991
        AND adjustment_minor BETWEEN -9007199254740991 AND 9007199254740991);

-- The printed totals can only come from the source revision's totals row.
DO $$
BEGIN
    IF EXISTS (
        SELECT 1
        FROM {{schema}}.purchase_orders po
        LEFT JOIN {{schema}}.quotation_revisions r
            ON r.quotation_id = po.quotation_id AND r.revision_number = po.source_revision
        LEFT JOIN {{schema}}.quotation_revision_totals t ON t.revision_id = r.id
        WHERE t.revision_id IS NULL) THEN
        RAISE EXCEPTION 'migration 031 cannot backfill printed totals: a purchase order has no source revision totals';
    END IF;
END
$$;

-- Gross = quantity × price / 10^4, rounded half away from zero (numeric ROUND does exactly that).
UPDATE {{schema}}.purchase_order_items
SET gross_minor = ROUND(quantity_scaled::numeric * unit_price_minor::numeric / 10000)::bigint,
    discount_minor = 0,
    net_minor = ROUND(quantity_scaled::numeric * unit_price_minor::numeric / 10000)::bigint;

UPDATE {{schema}}.purchase_orders po
SET subtotal_minor = COALESCE((SELECT SUM(i.net_minor) FROM {{schema}}.purchase_order_items i
                               WHERE i.purchase_order_id = po.id), 0),
    discount_minor = 0,
    adjustment_minor = 0,
    adjustment_reason = '';

UPDATE {{schema}}.purchase_orders po
SET ppn_bps = CASE
        WHEN po.tax_zone <> 'NonFTZ' THEN 0
        WHEN r.tax_type = 'Goods' THEN 1100
        WHEN COALESCE(r.tax_type, '') = '' AND po.tax_category = 'SupplyOnly' THEN 1100
        ELSE 0
    END,
    printed_subtotal_minor = t.marginalized_subtotal,
    printed_discount_minor = t.marginalized_discount,
    printed_ppn_minor = t.ppn_amount,
    printed_grand_total_minor = t.customer_grand_total
FROM {{schema}}.quotation_revisions r
JOIN {{schema}}.quotation_revision_totals t ON t.revision_id = r.id
WHERE r.quotation_id = po.quotation_id AND r.revision_number = po.source_revision;

UPDATE {{schema}}.purchase_orders
SET ppn_minor = TRUNC(subtotal_minor::numeric * ppn_bps / 10000)::bigint;

UPDATE {{schema}}.purchase_orders
SET grand_total_minor = subtotal_minor - discount_minor + ppn_minor + adjustment_minor;

-- An adjustment needs a reason with at least one character outside the white space that the store
-- trims (U+FEFF counts as content); an empty reason fails.
ALTER TABLE {{schema}}.purchase_orders
    ADD CONSTRAINT purchase_orders_discount_bound_check CHECK (discount_minor <= subtotal_minor),
    ADD CONSTRAINT purchase_orders_grand_formula_check
        CHECK (grand_total_minor = subtotal_minor - discount_minor + ppn_minor + adjustment_minor),
    ADD CONSTRAINT purchase_orders_adjustment_explained_check CHECK (
        adjustment_minor = 0
        OR adjustment_reason !~ '^[\t\n\v\f\r \u0085\u00A0\u1680\u2000-\u200A\u2028\u2029\u202F\u205F\u3000]*$');
