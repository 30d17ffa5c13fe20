-- The archive list names each quotation's client as its newest revision did, or, for a revision
-- stored before revisions kept the recipient's company, by the client's current name. Reading that
-- name joined every listed quotation to its client, which cost the list's read a third of its time;
-- the name the list shows now sits on the quotation row, and a client's new name is carried to the
-- quotations that show it as the name changes.

ALTER TABLE {{schema}}.quotations ADD COLUMN listed_customer_name TEXT;

CREATE OR REPLACE FUNCTION {{schema}}.list_newest_revisions() RETURNS void LANGUAGE sql AS $$
  UPDATE {{schema}}.quotations q
     SET (listed_revision, listed_recipient_company, listed_customer_name, listed_subject, listed_created_at,
          listed_grand_total, listed_currency) =
         (SELECT r.revision_number, r.recipient_company, COALESCE(NULLIF(r.recipient_company, ''), c.legal_name),
                 r.subject, r.created_at, t.customer_grand_total, r.currency
            FROM {{schema}}.quotation_revisions r
            JOIN {{schema}}.quotation_revision_totals t ON t.revision_id = r.id
            JOIN {{schema}}.customers c ON c.id = q.customer_id
           WHERE r.quotation_id = q.id
           ORDER BY r.revision_number DESC LIMIT 1);
$$;

-- Only quotations whose listed revision has no company of its own show the client's name.
CREATE INDEX quotations_listed_by_client_name ON {{schema}}.quotations (customer_id)
  WHERE listed_revision IS NOT NULL AND COALESCE(listed_recipient_company, '') = '';

CREATE FUNCTION {{schema}}.relist_customer_name() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE {{schema}}.quotations SET listed_customer_name = NEW.legal_name
   WHERE customer_id = NEW.id AND listed_revision IS NOT NULL AND COALESCE(listed_recipient_company, '') = '';
  RETURN NULL;
END
$$;

CREATE TRIGGER customers_relist_name AFTER UPDATE OF legal_name ON {{schema}}.customers
  FOR EACH ROW WHEN (OLD.legal_name IS DISTINCT FROM NEW.legal_name)
  EXECUTE FUNCTION {{schema}}.relist_customer_name();

SELECT {{schema}}.list_newest_revisions();
