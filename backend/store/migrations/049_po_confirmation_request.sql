-- A draft remembers whether its editor asked for a confirmation number at final save.

ALTER TABLE {{schema}}.purchase_orders ADD COLUMN confirmation_requested BOOLEAN NOT NULL DEFAULT FALSE;
