-- The archive list shows each quotation with its newest revision that has totals. Finding that
-- revision and then its totals cost two index probes per quotation, for every quotation on every
-- read of the list; the fields the list shows of it now sit on the quotation row itself, so the
-- list is one walk of the quotations' key. The export writes them with each new revision, and the
-- restore sets them again from the restored revisions (list_newest_revisions). A quotation without
-- such a revision has none (listed_revision NULL) and is left out of the list, as before.

ALTER TABLE {{schema}}.quotations
    ADD COLUMN listed_revision SMALLINT,
    ADD COLUMN listed_recipient_company TEXT,
    ADD COLUMN listed_subject TEXT,
    ADD COLUMN listed_created_at TIMESTAMPTZ,
    ADD COLUMN listed_grand_total BIGINT,
    ADD COLUMN listed_currency TEXT;

CREATE FUNCTION {{schema}}.list_newest_revisions() RETURNS void LANGUAGE sql AS $$
  UPDATE {{schema}}.quotations q
     SET (listed_revision, listed_recipient_company, listed_subject, listed_created_at, listed_grand_total,
          listed_currency) =
         (SELECT r.revision_number, r.recipient_company, r.subject, r.created_at, t.customer_grand_total, r.currency
            FROM {{schema}}.quotation_revisions r
            JOIN {{schema}}.quotation_revision_totals t ON t.revision_id = r.id
           WHERE r.quotation_id = q.id
           ORDER BY r.revision_number DESC LIMIT 1);
$$;

SELECT {{schema}}.list_newest_revisions();
