-- The archive list is made once per state of the archive and every reader of that state is served
-- from the one copy, so every instance asks which state the archive is in, with one read of one
-- row. The state is a counter that each transaction changing the quotation rows the list reads (an
-- export, a deletion, a client's new name carried to its quotations) moves by one as it commits,
-- in its own transaction. Writers take turns on the counter's row, so a snapshot that reads state N
-- sees exactly the writes that moved it up to N: the list read in that snapshot is the list of N.
--
-- The move waits for the commit (a deferred constraint trigger), so the row is locked for the
-- commit alone and exports do not queue behind each other's whole transaction. The first change of
-- the quotations in a transaction queues the move and marks the transaction, in a setting undone
-- with the transaction (or the savepoint it was made in, with the move it queued); the changes
-- after it find the mark and queue nothing, so a change of many rows costs a look at a setting per
-- row and moves the counter once. The mark names the schema: a change in another schema of the
-- same database queues its own. The restore sets the counter itself, past every state the schema
-- it replaces reached.

CREATE TABLE {{schema}}.archive_state (
    only_row BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (only_row),
    state BIGINT NOT NULL
);

INSERT INTO {{schema}}.archive_state (state) VALUES (1);

CREATE FUNCTION {{schema}}.move_archive_state() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE {{schema}}.archive_state SET state = state + 1;
  RETURN NULL;
END
$$;

CREATE CONSTRAINT TRIGGER quotations_archive_state_rows AFTER INSERT OR DELETE ON {{schema}}.quotations
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW
  WHEN (pg_catalog.current_setting('kivo.archive_move_queued', true) IS DISTINCT FROM '{{schema}}'
        AND pg_catalog.set_config('kivo.archive_move_queued', '{{schema}}', true) IS NOT NULL)
  EXECUTE FUNCTION {{schema}}.move_archive_state();

-- An update that leaves the row as it was (a restore listing the revisions it already listed)
-- changes nothing the list shows.
CREATE CONSTRAINT TRIGGER quotations_archive_state_changes AFTER UPDATE ON {{schema}}.quotations
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW
  WHEN (pg_catalog.current_setting('kivo.archive_move_queued', true) IS DISTINCT FROM '{{schema}}'
        AND OLD.* IS DISTINCT FROM NEW.*
        AND pg_catalog.set_config('kivo.archive_move_queued', '{{schema}}', true) IS NOT NULL)
  EXECUTE FUNCTION {{schema}}.move_archive_state();
