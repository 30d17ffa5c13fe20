// Test support: a complete revision draft that the store accepts as it is, and the archive list as
// the stored revisions say it.
#pragma once

#include <string>
#include <vector>

#include "backend/store/quotations/quotations.h"

namespace kivo::store::testsupport {

// Two lines; the second carries two priced sub-items, the first of them with a detail line.
inline RevisionDraft sampleDraft(std::int16_t customerCode = 5, std::string customerName = "PT Samudra Niaga Kencana") {
  RevisionDraft d;
  d.CustomerCode = customerCode;
  d.CustomerName = std::move(customerName);
  d.CustomerAddress = "Jl. Contoh No. 1, Batam";
  d.RecipientName = "Budi Santoso";
  d.RecipientAddress = "Jl. Pelabuhan Sekupang No. 3";
  d.Subject = "Supply of pumps";
  d.Incoterm = "FOB";
  d.IssuerName = "PT Kivo Teknik";
  d.Currency = "IDR";
  d.TaxZone = "NonFTZ";
  d.TaxType = "Goods";
  d.TaxRateBps = 1100;
  d.ValidityDays = 30;
  d.PaymentTermDays = 30;
  d.LeadTimeDays = 14;
  d.HTMLSnapshot = "<html><body>quotation</body></html>";

  RevisionItem pump;
  pump.ItemNo = 1;
  pump.Description = "Centrifugal pump";
  pump.UoM = "unit";
  pump.Qty = 2;
  pump.UnitPrice = 1000;
  pump.MarginEnabled = true;
  pump.MarginPercent = 20;
  pump.MarginAmount = 200;
  pump.OriginalTotal = 2000;
  pump.MarginalizedUnitPrice = 1200;
  pump.MarginalizedTotal = 2400;
  pump.ListUnitPrice = 1200;

  RevisionItem install;
  install.ItemNo = 2;
  install.Description = "Installation";
  install.UoM = "lot";
  install.Qty = 1;
  install.UnitPrice = 500;
  install.OriginalTotal = 500;
  install.MarginalizedUnitPrice = 500;
  install.MarginalizedTotal = 500;
  install.ListUnitPrice = 500;
  install.ShowSubPrices = true;
  RevisionSubItem labour;
  labour.SubNo = 1;
  labour.Description = "Labour";
  labour.UoM = "day";
  labour.Qty = 2;
  labour.UnitCost = 100;
  labour.UnitPrice = 150;
  labour.MarginEnabled = true;
  labour.MarginPercent = 50;
  labour.MarginAmount = 50;
  labour.Total = 300;
  labour.ListUnitPrice = 150;
  labour.SubSubItems = {{1, "Two technicians"}};
  RevisionSubItem parts;
  parts.SubNo = 2;
  parts.Description = "Fittings";
  parts.UoM = "set";
  parts.Qty = 1;
  parts.UnitCost = 200;
  parts.UnitPrice = 200;
  parts.Total = 200;
  parts.ListUnitPrice = 200;
  install.SubItems = {labour, parts};
  d.Items = {pump, install};

  d.Totals.OriginalSubtotal = 2500;
  d.Totals.OriginalGrand = 2500;
  d.Totals.MarginalizedSubtotal = 2900;
  d.Totals.MarginalizedGrand = 2900;
  d.Totals.TaxAmount = 319;
  d.Totals.MarginalizedGrandAfterTax = 3219;
  d.Totals.ProfitAmount = 400;
  d.Totals.NettProfit = 400;
  d.Totals.PpnAmount = 319;
  d.Totals.CustomerGrandTotal = 3219;
  return d;
}

// The archive list in one plain statement over the revisions themselves: each quotation with its
// newest revision that has totals, newest quotation first, the client's name where the revision
// names no company. What the service lists must be this.
inline Result<std::vector<QuotationSummary>> listFromRevisions(const Store& store) {
  Pool* pool = TRY(store.PoolOrError());
  const std::string s = store.ConfigSchema();
  Rows rows = TRY(pool->query(
      "SELECT q.id, q.quote_number, r.revision_number, COALESCE(NULLIF(r.recipient_company, ''), c.legal_name), "
      "r.subject, r.created_at, t.customer_grand_total, r.currency FROM " + s + ".quotations q JOIN " + s +
      ".customers c ON c.id = q.customer_id JOIN " + s + ".quotation_revisions r ON r.quotation_id = q.id JOIN " + s +
      ".quotation_revision_totals t ON t.revision_id = r.id WHERE r.revision_number = (SELECT MAX(x.revision_number) "
      "FROM " + s + ".quotation_revisions x JOIN " + s + ".quotation_revision_totals y ON y.revision_id = x.id "
      "WHERE x.quotation_id = q.id) ORDER BY q.id DESC"));
  std::vector<QuotationSummary> out;
  for (int i = 0; i < rows.size(); ++i) {
    QuotationSummary q;
    q.ID = TRY(rows.int64(i, 0));
    q.QuoteNumber = std::string(rows.text(i, 1));
    q.RevisionNumber = static_cast<std::int16_t>(TRY(rows.int64(i, 2)));
    q.CustomerName = std::string(rows.text(i, 3));
    q.Subject = std::string(rows.text(i, 4));
    q.CreatedAt = TRY(rows.time(i, 5));
    q.GrandTotal = TRY(rows.int64(i, 6));
    q.Currency = std::string(rows.text(i, 7));
    out.push_back(std::move(q));
  }
  return out;
}

}  // namespace kivo::store::testsupport
