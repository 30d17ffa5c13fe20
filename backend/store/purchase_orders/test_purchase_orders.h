// Test support: a migrated store with the rows a purchase order stands on, written directly so a
// test can also store what the store's own writers would refuse.
#pragma once

#include <string>

#include "backend/store/db/test_store.h"

namespace kivo::store::testsupport {

// Users 1 (Ana, administrator) and 2 (Budi, staff); client 50 (code 7, "PT Tujuh"); quotation 10
// ("1507260001") with revision 0 (row 100, totals 2900/0/319/3219) and revision 1 (row 101, no
// totals); purchase order 1, a live draft of quotation 10 revision 0 received on 2026-03-05.
class PurchaseOrderStore : public MigratedStore {
 public:
  explicit PurchaseOrderStore(std::string prefix) : MigratedStore(std::move(prefix)) {
    exec(R"(
      INSERT INTO users (id, email, display_name, password_hash, role)
        VALUES (1, 'ana@kivo.test', 'Ana', 'h', 'admin'), (2, 'budi@kivo.test', 'Budi', 'h', 'staff');
      INSERT INTO customers (id, customer_code, legal_name) VALUES (50, 7, 'PT Tujuh');
      INSERT INTO quotations (id, quote_number, customer_id) VALUES (10, '1507260001', 50);
      INSERT INTO quotation_revisions (id, quotation_id, revision_number, recipient_name, recipient_address, subject,
          incoterm, validity_days, payment_term_days, lead_time_days, discount_percent, tax_zone, tax_category,
          tax_rate_bps, tax_type, currency)
        VALUES (100, 10, 0, 'Budi', 'Jl. Pelabuhan 3', 'Pumps', 'FOB', 30, 30, 14, 5, 'NonFTZ', '', 1100, 'Goods', 'IDR'),
               (101, 10, 1, 'Budi', 'Jl. Pelabuhan 3', 'Pumps', 'FOB', 30, 1, 14, 0, 'NonFTZ', '', 1100, 'Goods', 'IDR');
      INSERT INTO quotation_revision_totals (revision_id, original_subtotal, original_discount, original_grand_total,
          marginalized_subtotal, marginalized_discount, marginalized_grand_total, tax_amount,
          marginalized_grand_after_tax, profit_amount, nett_profit, ppn_amount, customer_grand_total)
        VALUES (100, 2500, 0, 2500, 2900, 0, 2900, 319, 3219, 400, 400, 319, 3219);
      INSERT INTO purchase_orders (id, org_id, quotation_id, source_revision, customer_id, customer_name,
          received_date, currency, tax_zone, created_by, updated_by)
        SELECT 1, id, 10, 0, 50, 'PT Tujuh', DATE '2026-03-05', 'IDR', 'NonFTZ', 1, 1 FROM organizations;
    )");
    orgID_ = value("SELECT id::text FROM organizations");
  }

  const std::string& orgID() const { return orgID_; }
  // sql with every "{s}" replaced by the quoted schema, for statements run on the store's pool.
  std::string sql(std::string text) const {
    const std::string s = store().ConfigSchema();
    for (std::size_t at = text.find("{s}"); at != std::string::npos; at = text.find("{s}", at + s.size()))
      text.replace(at, 3, s);
    return text;
  }

 private:
  std::string orgID_;
};

}  // namespace kivo::store::testsupport
