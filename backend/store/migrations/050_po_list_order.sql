-- The purchase-order list reads an organization's orders newest received first, and its customer
-- filter the latest order of each customer; both walk these indexes instead of sorting every order.

CREATE INDEX purchase_orders_list_order_idx ON {{schema}}.purchase_orders (org_id, received_date DESC, id DESC);
CREATE INDEX purchase_orders_customer_latest_idx ON {{schema}}.purchase_orders (org_id, customer_id, received_date DESC, id DESC)
  WHERE customer_id IS NOT NULL;
