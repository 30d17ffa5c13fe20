-- The purchase-order source picker counts, beside its page of fifteen, the quotations the caller's
-- organization has not used yet. It walks the quotations with a revision in key order; with each
-- order's quotation, organization and id in an index in that order, the used ones are left out in
-- the same walk instead of reading every purchase order's row.

CREATE INDEX purchase_orders_quotation_org_idx
    ON {{schema}}.purchase_orders (quotation_id, org_id, id) WHERE quotation_id IS NOT NULL;
