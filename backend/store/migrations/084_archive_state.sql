-- The archive list is made once per state of the archive and every reader of that state is served
-- from the one copy, so every instance asks which state the archive is in, with one read of one
-- row. The state is a counter that each transaction changing the quotation rows the list reads (an
-- export, a deletion, a client's new name carried to its quotations) moves by one as it commits,
-- in its own transaction. Writers take turns on the counter's row, so a snapshot that reads state N
-- sees exactly the writes that moved it up to N: the list read in that snapshot is the list of N.
--
-- The move waits for the commit (a deferred constraint trigger), so the row is locked for the
-- commit alone and exports do not queue behind each other's whole transaction. A change of many
-- rows queues a firing per row; the first marks the transaction in a setting of its own (reset
-- when it ends) and the others find the mark, so the counter moves once. The restore sets the
-- counter itself, past every state the schema it replaces reached.

CREATE TABLE {{schema}}.archive_state (
    only_row BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (only_row),
    state BIGINT NOT NULL
);

INSERT INTO {{schema}}.archive_state (state) VALUES (1);

CREATE FUNCTION {{schema}}.move_archive_state() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF pg_catalog.current_setting('kivo_archive_moved.' || TG_TABLE_SCHEMA, true) = 'on' THEN
    RETURN NULL;
  END IF;
  PERFORM pg_catalog.set_config('kivo_archive_moved.' || TG_TABLE_SCHEMA, 'on', true);
  UPDATE {{schema}}.archive_state SET state = state + 1;
  RETURN NULL;
END
$$;

CREATE CONSTRAINT TRIGGER quotations_archive_state_rows AFTER INSERT OR DELETE ON {{schema}}.quotations
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION {{schema}}.move_archive_state();

-- An update that leaves the row as it was (a restore listing the revisions it already listed)
-- changes nothing the list shows.
CREATE CONSTRAINT TRIGGER quotations_archive_state_changes AFTER UPDATE ON {{schema}}.quotations
  DEFERRABLE INITIALLY DEFERRED FOR EACH ROW WHEN (OLD.* IS DISTINCT FROM NEW.*)
  EXECUTE FUNCTION {{schema}}.move_archive_state();
