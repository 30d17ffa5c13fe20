-- The client directory shows each client's number of quotations and the purchase-order list the
-- number of an organization's orders. Both were counted afresh on every read, walking every
-- quotation or order; they are now kept beside the rows they count by statement triggers, so a read
-- costs one row per client or organization however large the archive grows.

CREATE TABLE {{schema}}.customer_quotation_counts (
    customer_id BIGINT PRIMARY KEY REFERENCES {{schema}}.customers (id) ON DELETE CASCADE,
    quotations BIGINT NOT NULL
);

INSERT INTO {{schema}}.customer_quotation_counts (customer_id, quotations)
SELECT customer_id, COUNT(*) FROM {{schema}}.quotations GROUP BY customer_id;

CREATE FUNCTION {{schema}}.keep_customer_quotation_counts() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  -- An update touches the counts only when it moves a quotation to another client, so that
  -- ordinary updates take no lock on them.
  IF TG_OP = 'UPDATE' THEN
    UPDATE {{schema}}.customer_quotation_counts k SET quotations = k.quotations - moved.n
      FROM (SELECT o.customer_id, COUNT(*) AS n FROM old_rows o JOIN new_rows n ON n.id = o.id
             WHERE n.customer_id IS DISTINCT FROM o.customer_id GROUP BY o.customer_id) moved
     WHERE k.customer_id = moved.customer_id;
    INSERT INTO {{schema}}.customer_quotation_counts AS k (customer_id, quotations)
    SELECT n.customer_id, COUNT(*) FROM new_rows n JOIN old_rows o ON o.id = n.id
     WHERE n.customer_id IS DISTINCT FROM o.customer_id GROUP BY n.customer_id ORDER BY n.customer_id
    ON CONFLICT (customer_id) DO UPDATE SET quotations = k.quotations + EXCLUDED.quotations;
  ELSIF TG_OP = 'DELETE' THEN
    UPDATE {{schema}}.customer_quotation_counts k SET quotations = k.quotations - gone.n
      FROM (SELECT customer_id, COUNT(*) AS n FROM old_rows GROUP BY customer_id) gone
     WHERE k.customer_id = gone.customer_id;
  ELSE
    INSERT INTO {{schema}}.customer_quotation_counts AS k (customer_id, quotations)
    SELECT customer_id, COUNT(*) FROM new_rows GROUP BY customer_id ORDER BY customer_id
    ON CONFLICT (customer_id) DO UPDATE SET quotations = k.quotations + EXCLUDED.quotations;
  END IF;
  RETURN NULL;
END
$$;

CREATE TRIGGER quotations_count_insert AFTER INSERT ON {{schema}}.quotations
  REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION {{schema}}.keep_customer_quotation_counts();
CREATE TRIGGER quotations_count_delete AFTER DELETE ON {{schema}}.quotations
  REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION {{schema}}.keep_customer_quotation_counts();
CREATE TRIGGER quotations_count_update AFTER UPDATE ON {{schema}}.quotations
  REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION {{schema}}.keep_customer_quotation_counts();

CREATE TABLE {{schema}}.purchase_order_counts (
    org_id UUID PRIMARY KEY REFERENCES {{schema}}.organizations (id) ON DELETE CASCADE,
    orders BIGINT NOT NULL
);

INSERT INTO {{schema}}.purchase_order_counts (org_id, orders)
SELECT org_id, COUNT(*) FROM {{schema}}.purchase_orders GROUP BY org_id;

CREATE FUNCTION {{schema}}.keep_purchase_order_counts() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  -- Orders are edited often and change organization never; only a move touches the counts.
  IF TG_OP = 'UPDATE' THEN
    UPDATE {{schema}}.purchase_order_counts k SET orders = k.orders - moved.n
      FROM (SELECT o.org_id, COUNT(*) AS n FROM old_rows o JOIN new_rows n ON n.id = o.id
             WHERE n.org_id IS DISTINCT FROM o.org_id GROUP BY o.org_id) moved
     WHERE k.org_id = moved.org_id;
    INSERT INTO {{schema}}.purchase_order_counts AS k (org_id, orders)
    SELECT n.org_id, COUNT(*) FROM new_rows n JOIN old_rows o ON o.id = n.id
     WHERE n.org_id IS DISTINCT FROM o.org_id GROUP BY n.org_id ORDER BY n.org_id
    ON CONFLICT (org_id) DO UPDATE SET orders = k.orders + EXCLUDED.orders;
  ELSIF TG_OP = 'DELETE' THEN
    UPDATE {{schema}}.purchase_order_counts k SET orders = k.orders - gone.n
      FROM (SELECT org_id, COUNT(*) AS n FROM old_rows GROUP BY org_id) gone
     WHERE k.org_id = gone.org_id;
  ELSE
    INSERT INTO {{schema}}.purchase_order_counts AS k (org_id, orders)
    SELECT org_id, COUNT(*) FROM new_rows GROUP BY org_id ORDER BY org_id
    ON CONFLICT (org_id) DO UPDATE SET orders = k.orders + EXCLUDED.orders;
  END IF;
  RETURN NULL;
END
$$;

CREATE TRIGGER purchase_orders_count_insert AFTER INSERT ON {{schema}}.purchase_orders
  REFERENCING NEW TABLE AS new_rows FOR EACH STATEMENT EXECUTE FUNCTION {{schema}}.keep_purchase_order_counts();
CREATE TRIGGER purchase_orders_count_delete AFTER DELETE ON {{schema}}.purchase_orders
  REFERENCING OLD TABLE AS old_rows FOR EACH STATEMENT EXECUTE FUNCTION {{schema}}.keep_purchase_order_counts();
CREATE TRIGGER purchase_orders_count_update AFTER UPDATE ON {{schema}}.purchase_orders
  REFERENCING OLD TABLE AS old_rows NEW TABLE AS new_rows
  FOR EACH STATEMENT EXECUTE FUNCTION {{schema}}.keep_purchase_order_counts();
