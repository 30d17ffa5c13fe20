-- Whether a line's sub-items print with their prices or as unpriced scope rows.

ALTER TABLE {{schema}}.quotation_revision_items ADD COLUMN show_sub_prices BOOLEAN NOT NULL DEFAULT FALSE;
