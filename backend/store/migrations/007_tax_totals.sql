-- The tax basis as type and service category, and the PPN amount and customer grand total.

ALTER TABLE {{schema}}.quotation_revisions ADD COLUMN tax_type TEXT NOT NULL DEFAULT '';
ALTER TABLE {{schema}}.quotation_revisions ADD COLUMN service_category TEXT NOT NULL DEFAULT '';

ALTER TABLE {{schema}}.quotation_revision_totals
    ADD COLUMN ppn_amount BIGINT NOT NULL DEFAULT 0 CHECK (ppn_amount >= 0);
ALTER TABLE {{schema}}.quotation_revision_totals
    ADD COLUMN customer_grand_total BIGINT NOT NULL DEFAULT 0 CHECK (customer_grand_total >= 0);

-- Revisions stored before this step were printed with the marginalized grand total.
UPDATE {{schema}}.quotation_revision_totals SET customer_grand_total = marginalized_grand_total;
