/*
 * Creates, shortens and looks up the UUID that identifies a quotation. Creating and shortening
 * work on bytes and text alone, while the lookup reads the database. Shortening is deterministic,
 * so the same UUID and revision give the same code.
 */
#include "backend/store/quotations/quotation_uuid.h"

#include <cstdio>

#include "backend/store/organizations/sequences.h"
#include "base/crypto.h"
#include "base/text.h"

namespace kivo::store {

Result<std::string> NewQuotationUUID() {
  auto raw = TRY_WRAP("generate quotation uuid", crypto::random_bytes(16));
  std::string b = std::move(raw);
  // The masks fix the version and variant bits and leave the rest random: 0xff becomes 0x4f in
  // byte 6 and 0xbf in byte 8.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  std::string h = crypto::hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string ShortIDForRevision(std::string_view uuid, std::int64_t revision) {
  std::string compact;
  for (char c : text::trim_unicode_space(uuid))
    if (c != '-') compact.push_back(c);
  // The range test has to come before the formatting, since tail holds two hex digits and the
  // terminator: 255 fits as "ff".
  if (compact.size() < 14 || revision < 0 || revision > kShortIDRevisionMax) return "";
  std::string out = text::to_lower(std::string_view(compact).substr(0, 14));
  char tail[3];
  std::snprintf(tail, sizeof tail, "%02x", static_cast<unsigned>(revision));
  return out + tail;
}

Result<std::string> GetQuotationUUIDByNumber(const Store& store, const Context&, std::string_view quote_number) {
  Pool* pool = TRY(store.PoolOrError());
  auto rows = pool->query("SELECT uuid::text FROM " + store.ConfigSchema() + ".quotations WHERE quote_number = $1 LIMIT 1",
                          {quote_number});
  if (!rows) return fail(wrap("read quotation " + text::quote(quote_number), rows.error()));
  if (rows->empty()) return fail("quotation " + text::quote(quote_number) + " not found");
  return std::string(rows->text(0, 0));
}

}  // namespace kivo::store
