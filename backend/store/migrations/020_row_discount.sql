-- A discount per line and per sub-item; list_unit_price is the unit price before it.

ALTER TABLE {{schema}}.quotation_revision_items ADD COLUMN discount_enabled BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE {{schema}}.quotation_revision_items
    ADD COLUMN discount_percent SMALLINT NOT NULL DEFAULT 0 CHECK (discount_percent BETWEEN 0 AND 100);
ALTER TABLE {{schema}}.quotation_revision_items
    ADD COLUMN list_unit_price BIGINT NOT NULL DEFAULT 0 CHECK (list_unit_price >= 0);

ALTER TABLE {{schema}}.quotation_revision_sub_items ADD COLUMN discount_enabled BOOLEAN NOT NULL DEFAULT FALSE;
ALTER TABLE {{schema}}.quotation_revision_sub_items
    ADD COLUMN discount_percent SMALLINT NOT NULL DEFAULT 0 CHECK (discount_percent BETWEEN 0 AND 100);
ALTER TABLE {{schema}}.quotation_revision_sub_items
    ADD COLUMN list_unit_price BIGINT NOT NULL DEFAULT 0 CHECK (list_unit_price >= 0);
