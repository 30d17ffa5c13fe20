-- The extraction table of 038 is withdrawn.

DROP TABLE IF EXISTS {{schema}}.purchase_order_extractions;
