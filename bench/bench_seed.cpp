/*
 * Fills a PostgreSQL archive for benchmarks by copying a few template quotations inside the
 * database, and makes noise images of a bounded size. A copy's id is kCopyBase plus a running
 * number, and that number modulo the template count picks its template, so later statements find
 * the original from the id alone. GrowArchive therefore runs before CopyRevisionLines, which needs
 * the same templates in the same order. Settle belongs after the seeding and before a measurement.
 */
#include "bench/bench_seed.h"

#include <zlib.h>

#include <cmath>
#include <random>

namespace kivo::bench {

namespace {

// Quoting keeps the name's case, which PostgreSQL would otherwise fold to lower case.
std::string quoted(const std::string& schema) { return "\"" + schema + "\""; }

// PNG integers have their highest byte first: 258 is appended as the bytes 0, 0, 1, 2.
void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void chunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, while the checksum covers type and data. IEND, with no data,
  // has length 0 and a checksum over its four letters.
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                              static_cast<uInt>(body.size()))));
}

// Random bytes hardly deflate, so the file's size follows from side. A row is one filter byte and
// three bytes per pixel: side 100 gives 100 * 301 = 30,100 raw bytes.
std::string png(int side, std::mt19937& rng) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(side) * (side * 3 + 1));
  for (int y = 0; y < side; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < side * 3; ++x) raw += static_cast<char>(rng() & 0xff);
  }
  // size goes in as the buffer's capacity, enough for the worst case, and comes back as the packed
  // length, to which the string is then cut.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 9);
  packed.resize(size);
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(side));
  put32(ihdr, static_cast<std::uint32_t>(side));
  // The explicit length is needed because the text holds zero bytes, at the first of which a plain
  // C string would end.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  std::string out("\x89PNG\r\n\x1a\n", 8);
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", "");
  return out;
}

// The table's column names, without the excluded ones, joined by commas; with prefix before each.
Result<std::string> columns(store::Pool& pool, const std::string& schema, const std::string& table,
                            const std::vector<std::string>& exclude, const std::string& prefix) {
  // Builds a PostgreSQL array literal for $3: id and uuid become {id,uuid}.
  std::string skip = "{";
  for (std::size_t i = 0; i < exclude.size(); ++i) skip += (i ? "," : "") + exclude[i];
  skip += "}";
  // Generated columns are left out because an INSERT may not give them values. The fixed order
  // makes two calls that differ only in prefix line up, one as the INSERT's target list and one as
  // its SELECT list.
  auto rows = TRY(pool.query(
      "SELECT column_name FROM information_schema.columns WHERE table_schema = $1 AND table_name = $2 AND "
      "is_generated = 'NEVER' AND column_name <> ALL($3::text[]) ORDER BY ordinal_position",
      {schema, table, skip}));
  std::string out;
  for (int i = 0; i < rows.size(); ++i) out += (i ? ", " : "") + prefix + std::string(rows.text(i, 0));
  return out;
}

// Ids above this belong to copies, so templates must have lower ones. Changing it would cut
// existing copies off from their templates.
constexpr std::int64_t kCopyBase = 1000000;

}  // namespace

// Starts at the side whose pixels alone would fill limit and steps down until the whole file fits.
// For 30,000 it tries 100 first, whose 30,100 raw bytes are too many, then 99 with 29,502. The
// fixed seed makes the pixels repeatable for a given limit.
std::string NoisePng(std::size_t limit) {
  std::mt19937 rng(7);
  int side = static_cast<int>(std::sqrt(static_cast<double>(limit) / 3.0));
  for (;; --side) {
    std::string p = png(side, rng);
    if (p.size() <= limit) return p;
  }
}

// Brings the archive up to total quotations, counting those already there, and does nothing when
// it has that many. templates must not be empty, since its size is the divisor that picks a
// template.
Result<void> GrowArchive(store::Pool& pool, const std::string& schema, const std::vector<std::int64_t>& templates,
                         std::int64_t total) {
  const std::string s = quoted(schema);
  // The second column is the highest running number used so far, or 0 when there are no copies
  // yet.
  auto counted = TRY(pool.query("SELECT COUNT(*), COALESCE(MAX(id) FILTER (WHERE id > " + std::to_string(kCopyBase) +
                                "), " + std::to_string(kCopyBase) + ") - " + std::to_string(kCopyBase) + " FROM " + s +
                                ".quotations"));
  const std::int64_t have = TRY(counted.int64(0, 0));
  const std::int64_t last = TRY(counted.int64(0, 1));
  if (have >= total) return {};
  std::string ids = "{";
  for (std::size_t i = 0; i < templates.size(); ++i) ids += (i ? "," : "") + std::to_string(templates[i]);
  ids += "}";
  const std::string n = std::to_string(templates.size());
  // With 100 written quotations and a total of 1,000, the first call makes numbers 1 to 900. A
  // later call for 10,000 finds 1,000 rows and last 900, and makes 901 to 9,900.
  const std::string from = std::to_string(last + 1), to = std::to_string(last + total - have);
  // PostgreSQL arrays count from 1, hence the added 1. With 100 templates, g = 1 takes the second,
  // g = 99 the last and g = 100 the first again.
  const std::string pick = "($1::bigint[])[1 + (g % " + n + ")::int]";

  const std::string qcols = TRY(columns(pool, schema, "quotations", {"id", "uuid", "quote_number"}, ""));
  const std::string qsrc = TRY(columns(pool, schema, "quotations", {"id", "uuid", "quote_number"}, "t."));
  // The uuid column is optional in the schema; where it exists, a copy gets a fresh one instead of
  // its template's.
  auto hasUUID = TRY(pool.query("SELECT 1 FROM information_schema.columns WHERE table_schema = $1 AND "
                                "table_name = 'quotations' AND column_name = 'uuid'",
                                {schema}));
  const bool uuid = !hasUUID.empty();
  // The running number is appended to the template's quote number, so copies of one template get
  // different numbers.
  TRY(pool.query("INSERT INTO " + s + ".quotations (id, quote_number, " + (uuid ? "uuid, " : "") + qcols +
                     ") SELECT " + std::to_string(kCopyBase) + " + g, t.quote_number || '-' || g, " +
                     (uuid ? "gen_random_uuid(), " : "") + qsrc + " FROM generate_series(" + from + ", " + to +
                     ") g JOIN " + s + ".quotations t ON t.id = " + pick,
                 {ids}));

  // The revision's own id is left for the database to assign, so the totals below must look it up.
  const std::vector<std::string> rskip{"id", "quotation_id", "short_id", "uuid"};
  const std::string rcols = TRY(columns(pool, schema, "quotation_revisions", rskip, ""));
  const std::string rsrc = TRY(columns(pool, schema, "quotation_revisions", rskip, "r."));
  auto revUUID = TRY(pool.query("SELECT 1 FROM information_schema.columns WHERE table_schema = $1 AND "
                                "table_name = 'quotation_revisions' AND column_name = 'uuid'",
                                {schema}));
  const bool ruuid = !revUUID.empty();
  // The join yields one row per revision of the template. Revisions of one copy share the 14 hash
  // digits of short_id and differ in the last two, which hold the revision number in hex: 1 gives
  // 01, 10 gives 0a.
  TRY(pool.query("INSERT INTO " + s + ".quotation_revisions (quotation_id, short_id, " + (ruuid ? "uuid, " : "") +
                     rcols + ") SELECT " + std::to_string(kCopyBase) +
                     " + g, substr(md5('copy' || g), 1, 14) || lpad(to_hex(r.revision_number::int), 2, '0'), " +
                     (ruuid ? "gen_random_uuid(), " : "") + rsrc + " FROM generate_series(" + from + ", " + to +
                     ") g JOIN " + s + ".quotation_revisions r ON r.quotation_id = " + pick,
                 {ids}));

  const std::string tcols = TRY(columns(pool, schema, "quotation_revision_totals", {"revision_id"}, ""));
  const std::string tsrc = TRY(columns(pool, schema, "quotation_revision_totals", {"revision_id"}, "t."));
  // Subtracting kCopyBase from a copy's quotation id gives back g, and with it the template; the
  // revision number then pairs the two revisions. The id range keeps to this call's copies, so
  // earlier ones do not get their totals inserted again.
  TRY(pool.query("INSERT INTO " + s + ".quotation_revision_totals (revision_id, " + tcols + ") SELECT c.id, " + tsrc +
                     " FROM " + s + ".quotation_revisions c JOIN " + s +
                     ".quotation_revisions r ON r.quotation_id = ($1::bigint[])[1 + ((c.quotation_id - " +
                     std::to_string(kCopyBase) + ") % " + n + ")::int] AND r.revision_number = c.revision_number JOIN " +
                     s + ".quotation_revision_totals t ON t.revision_id = r.id WHERE c.quotation_id BETWEEN " +
                     std::to_string(kCopyBase) + " + " + from + " AND " + std::to_string(kCopyBase) + " + " + to,
                 {ids}));
  return {};
}

// Gives the copies with a quotation id above after their items and two levels of sub-items. after
// is a full id, not a running number; GREATEST keeps the templates themselves out even when it is
// 0. Copies that already have their lines must lie at or below after, or they are selected again.
Result<void> CopyRevisionLines(store::Pool& pool, const std::string& schema, const std::vector<std::int64_t>& templates,
                               std::int64_t after) {
  const std::string s = quoted(schema);
  std::string ids = "{";
  for (std::size_t i = 0; i < templates.size(); ++i) ids += (i ? "," : "") + std::to_string(templates[i]);
  ids += "}";
  const std::string n = std::to_string(templates.size());
  // Each copied revision beside the template revision it was copied from.
  const std::string pairs = "SELECT c.id AS copy, r.id AS original FROM " + s + ".quotation_revisions c JOIN " + s +
                            ".quotation_revisions r ON r.quotation_id = ($1::bigint[])[1 + ((c.quotation_id - " +
                            std::to_string(kCopyBase) + ") % " + n + ")::int] AND r.revision_number = c.revision_number "
                            "WHERE c.quotation_id > GREATEST($2::bigint, " + std::to_string(kCopyBase) + ")";
  const std::string icols = TRY(columns(pool, schema, "quotation_revision_items", {"id", "revision_id"}, ""));
  const std::string isrc = TRY(columns(pool, schema, "quotation_revision_items", {"id", "revision_id"}, "i."));
  // The items go in first because the queries for the lower levels join to these new rows to learn
  // their ids.
  TRY(pool.query("INSERT INTO " + s + ".quotation_revision_items (revision_id, " + icols + ") SELECT p.copy, " + isrc +
                     " FROM (" + pairs + ") p JOIN " + s + ".quotation_revision_items i ON i.revision_id = p.original",
                 {ids, after}));
  // New items have new ids, so a copy's item is matched to its original by item_no within the
  // paired revisions.
  const std::string items = "SELECT ni.id AS copy, ti.id AS original FROM (" + pairs + ") p JOIN " + s +
                            ".quotation_revision_items ni ON ni.revision_id = p.copy JOIN " + s +
                            ".quotation_revision_items ti ON ti.revision_id = p.original AND ti.item_no = ni.item_no";
  const std::string scols = TRY(columns(pool, schema, "quotation_revision_sub_items", {"id", "revision_item_id"}, ""));
  const std::string ssrc = TRY(columns(pool, schema, "quotation_revision_sub_items", {"id", "revision_item_id"}, "x."));
  TRY(pool.query("INSERT INTO " + s + ".quotation_revision_sub_items (revision_item_id, " + scols + ") SELECT it.copy, " +
                     ssrc + " FROM (" + items + ") it JOIN " + s +
                     ".quotation_revision_sub_items x ON x.revision_item_id = it.original",
                 {ids, after}));
  const std::string dcols =
      TRY(columns(pool, schema, "quotation_revision_sub_sub_items", {"id", "revision_sub_item_id"}, ""));
  const std::string dsrc =
      TRY(columns(pool, schema, "quotation_revision_sub_sub_items", {"id", "revision_sub_item_id"}, "d."));
  // Sub-items are paired by sub_no under already paired items, so this must follow the insert of
  // the sub-items above.
  TRY(pool.query("INSERT INTO " + s + ".quotation_revision_sub_sub_items (revision_sub_item_id, " + dcols +
                     ") SELECT ns.id, " + dsrc + " FROM (" + items + ") it JOIN " + s +
                     ".quotation_revision_sub_items ns ON ns.revision_item_id = it.copy JOIN " + s +
                     ".quotation_revision_sub_items ts ON ts.revision_item_id = it.original AND ts.sub_no = ns.sub_no "
                     "JOIN " + s + ".quotation_revision_sub_sub_items d ON d.revision_sub_item_id = ts.id",
                 {ids, after}));
  return {};
}

// Copies one existing order to the quotations that have none, taking the customer from each
// quotation rather than from the template order. Quotations that already have an order are
// skipped, so a repeated call adds only what is lacking.
Result<void> OrderEveryQuotation(store::Pool& pool, const std::string& schema, std::int64_t templateOrder) {
  const std::string s = quoted(schema);
  const std::vector<std::string> skip{"id", "uuid", "quotation_id", "customer_id", "customer_name", "received_date"};
  const std::string cols = TRY(columns(pool, schema, "purchase_orders", skip, ""));
  const std::string src = TRY(columns(pool, schema, "purchase_orders", skip, "t."));
  // The condition on t.id leaves one template row, so the cross join does not multiply the
  // quotations. Dates spread over 900 days by id: 1000001 % 900 is 101, which gives 2024-04-11.
  TRY(pool.query("INSERT INTO " + s + ".purchase_orders (quotation_id, customer_id, customer_name, received_date, " +
                     cols + ") SELECT q.id, q.customer_id, c.legal_name, DATE '2024-01-01' + (q.id % 900)::int, " +
                     src + " FROM " + s + ".quotations q JOIN " + s + ".customers c ON c.id = q.customer_id CROSS JOIN " +
                     s + ".purchase_orders t WHERE t.id = $1 AND NOT EXISTS (SELECT 1 FROM " + s +
                     ".purchase_orders o WHERE o.quotation_id = q.id)",
                 {templateOrder}));
  return {};
}

// Refreshes the planner's statistics and clears up after the bulk inserts, so that a measurement
// does not pay for the seeding. Results are dropped on purpose of going on: a table that cannot be
// vacuumed does not stop the rest.
void Settle(store::Pool& pool, const std::string& schema) {
  const std::string s = quoted(schema);
  for (const char* t : {"quotations", "quotation_revisions", "quotation_revision_totals", "quotation_revision_items",
                        "quotation_revision_sub_items", "quotation_revision_sub_sub_items", "purchase_orders",
                        "customers", "customer_quotation_counts", "purchase_order_counts"})
    (void)pool.query("VACUUM ANALYZE " + s + "." + t);
  // The seeding's dirty pages written now, not by the checkpointer while a measure runs.
  (void)pool.query("CHECKPOINT");
}

}  // namespace kivo::bench
