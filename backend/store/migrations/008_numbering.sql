-- Quote numbers count per client and year; each quotation gains a random UUID.

ALTER TABLE {{schema}}.quotations ADD COLUMN uuid UUID NOT NULL DEFAULT gen_random_uuid();

ALTER TABLE {{schema}}.quotations DROP CONSTRAINT IF EXISTS quotations_quote_number_key;
ALTER TABLE {{schema}}.quotations
    ADD CONSTRAINT quotation_cycle_unique UNIQUE (customer_id, quote_number);

-- The former single counter for all quotations.
DELETE FROM {{schema}}.sequence_counters WHERE name = 'quotation';
