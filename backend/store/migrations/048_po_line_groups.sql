-- Split lines: rows sharing a group key are presented as one line with a title, and every row may
-- carry its own bullet or detail lines. Snapshot lines keep the same three fields.

ALTER TABLE {{schema}}.purchase_order_items
    ADD COLUMN group_key TEXT NOT NULL DEFAULT '' CHECK (char_length(group_key) <= 120),
    ADD COLUMN parent_description TEXT NOT NULL DEFAULT '' CHECK (char_length(parent_description) <= 500),
    ADD COLUMN description_lines JSONB NOT NULL DEFAULT '[]' CHECK (jsonb_typeof(description_lines) = 'array');

ALTER TABLE {{schema}}.purchase_order_correction_items
    ADD COLUMN group_key TEXT NOT NULL DEFAULT '' CHECK (char_length(group_key) <= 120),
    ADD COLUMN parent_description TEXT NOT NULL DEFAULT '' CHECK (char_length(parent_description) <= 500),
    ADD COLUMN description_lines JSONB NOT NULL DEFAULT '[]' CHECK (jsonb_typeof(description_lines) = 'array');

CREATE INDEX purchase_order_items_group_idx
    ON {{schema}}.purchase_order_items (purchase_order_id, group_key) WHERE group_key <> '';

-- Sub-item rows stored before groups existed belong to the group of their quotation item.
UPDATE {{schema}}.purchase_order_items
SET group_key = 'q:' || quotation_item_no
WHERE quotation_item_no IS NOT NULL AND quotation_sub_no IS NOT NULL AND group_key = '';
