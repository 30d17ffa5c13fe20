// Seeding helpers of the service benchmarks: a company's data at its real size, made quickly.
// A few hundred quotations and orders are written through the store's own operations; the rest are
// copies of those rows made by the database (INSERT ... SELECT), so that the tables hold what the
// store writes, at 100,000 rows, in seconds instead of minutes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/store/db/db.h"
#include "base/error.h"

namespace kivo::bench {

// A PNG of noise (noise does not compress), as large as a square picture can be under `limit` bytes:
// the worst case of an avatar or a logo that the service accepts.
std::string NoisePng(std::size_t limit);

// Grows the archive to `total` quotations by copying the template quotations (each copy gets its
// template's revisions and their totals, a quote number, UUID and short IDs of its own, and the
// template's client). Line items and documents are not copied: only the archive list reads copies.
// Copies take ids above 1,000,000, so they are the newest quotations.
Result<void> GrowArchive(store::Pool& pool, const std::string& schema, const std::vector<std::int64_t>& templates,
                         std::int64_t total);

// Gives the copies of quotations numbered above `after` (ids from GrowArchive) the line items,
// sub-items and detail lines of their template's revisions, as the verification page and the
// restore's signature check read them.
Result<void> CopyRevisionLines(store::Pool& pool, const std::string& schema, const std::vector<std::int64_t>& templates,
                               std::int64_t after);

// One purchase order for every quotation that has none yet, copying the template order (made from
// a quotation through the store), each with its own quotation's client and name and a received date
// spread over 900 days.
Result<void> OrderEveryQuotation(store::Pool& pool, const std::string& schema, std::int64_t templateOrder);

// VACUUM ANALYZE of the seeded tables, as autovacuum would leave tables of that size, and a
// checkpoint, so that neither runs while a measure does.
void Settle(store::Pool& pool, const std::string& schema);

}  // namespace kivo::bench
