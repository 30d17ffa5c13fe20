/*
 * Formats money amounts from a fixed table of sixteen currencies and publishes that table to the
 * page. Amounts arrive as whole counts of minor units and are split with integer arithmetic alone,
 * so no rounding can occur. Formatting and affixes find their row through rowOrIDR, which falls
 * back to IDR, while Lookup reports an unknown code as empty. Signs, digits and symbols are added
 * in separate steps that callers combine.
 */
#include "backend/currency/currency.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace kivo::currency {

// The keys and their order here are what the page receives as JSON, so renaming one changes the
// page's contract.
KIVO_RECORD_FIELDS(CurrencyInfo, KIVO_FK(Code, "code"), KIVO_FK(Exponent, "exponent"), KIVO_FK(Symbol, "symbol"),
                   KIVO_FK(Position, "position"), KIVO_FK(GroupSep, "groupSep"),
                   KIVO_FK(DecimalSep, "decimalSep"), KIVO_FK(SymbolSpaced, "symbolSpaced"))

namespace {

// Filled in no particular order on purpose: every listing sorts by code itself.
const std::array<Info, 16>& table() {
  // Built once and never changed, so references to its rows stay valid for the whole run. IDR must
  // remain the first row, because idr() takes it by index.
  static const std::array<Info, 16> rows{{
      {"IDR", 0, "Rp", false, false, ".", ","},
      {"USD", 2, "$", false, false, ",", "."},
      {"EUR", 2, "\u20AC", true, true, ".", ","},
      {"SGD", 2, "S$", false, false, ",", "."},
      {"MYR", 2, "RM", false, false, ",", "."},
      {"JPY", 0, "\u00A5", false, false, ",", "."},
      {"CNY", 2, "CN\u00A5", false, false, ",", "."},
      {"HKD", 2, "HK$", false, false, ",", "."},
      {"AUD", 2, "A$", false, false, ",", "."},
      {"GBP", 2, "\u00A3", false, false, ",", "."},
      {"THB", 2, "\u0E3F", false, false, ",", "."},
      {"PHP", 2, "\u20B1", false, false, ",", "."},
      {"VND", 0, "\u20AB", true, true, ".", ","},
      {"KRW", 0, "\u20A9", false, false, ",", "."},
      {"INR", 2, "\u20B9", false, false, ",", "."},
      {"AED", 2, "AED", false, true, ",", "."},
  }};
  return rows;
}

const Info& idr() { return table()[0]; }

const Info& rowOrIDR(std::string_view code) {
  // Stored codes are already in their table's form: the archive formats one per listed quotation.
  for (const Info& row : table())
    if (row.Code == code) return row;
  // Only a code that did not match as it stands pays for trimming and upper-casing.
  std::string key = text::to_upper(text::trim_unicode_space(code));
  for (const Info& row : table())
    if (row.Code == key) return row;
  return idr();
}

std::string groupThousands(const std::string& digits, std::string_view sep) {
  if (digits.size() < 4) return digits;
  std::string out;
  std::size_t lead = digits.size() % 3;
  // A length divisible by three would give an empty first group and a leading separator. "100000"
  // has remainder 0, so lead becomes 3 and the result is 100.000; "1234567" has lead 1 and gives
  // 1.234.567.
  if (lead == 0) lead = 3;
  out.append(digits, 0, lead);
  for (std::size_t i = lead; i < digits.size(); i += 3) {
    out.append(sep);
    out.append(digits, i, 3);
  }
  return out;
}

}  // namespace

std::optional<Info> Lookup(std::string_view code) {
  std::string key = text::to_upper(text::trim_unicode_space(code));
  for (const Info& row : table())
    if (row.Code == key) return row;
  return std::nullopt;
}

std::string Normalize(std::string_view code) {
  auto row = Lookup(code);
  return row ? row->Code : idr().Code;
}

std::vector<std::string> Codes() {
  std::vector<std::string> codes;
  for (const Info& row : table()) codes.push_back(row.Code);
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::string FormatAmount(std::string_view code, std::uint64_t amount) {
  const Info& row = rowOrIDR(code);
  if (row.Exponent <= 0) return groupThousands(std::to_string(amount), row.GroupSep);
  std::uint64_t p = 1;
  for (int i = 0; i < row.Exponent; ++i) p *= 10;
  std::string fraction = std::to_string(amount % p);
  // Restores the zeros that to_string drops: 5 in USD gives whole part 0 and fraction "5", padded
  // to "05", hence 0.05. The remainder is below p, so it never has more digits than the exponent
  // and the subtraction cannot wrap.
  fraction.insert(0, static_cast<std::size_t>(row.Exponent) - fraction.size(), '0');
  return groupThousands(std::to_string(amount / p), row.GroupSep) + row.DecimalSep + fraction;
}

std::string FormatSignedAmount(std::string_view code, std::int64_t amount) {
  if (amount >= 0) return FormatAmount(code, static_cast<std::uint64_t>(amount));
  // Negating in unsigned arithmetic keeps the most negative value representable.
  std::uint64_t magnitude = 0 - static_cast<std::uint64_t>(amount);
  return "-" + FormatAmount(code, magnitude);
}

std::pair<std::string, std::string> Affixes(std::string_view code) {
  const Info& row = rowOrIDR(code);
  if (row.SymbolAfter) return {"", row.SymbolSpaced ? " " + row.Symbol : row.Symbol};
  return {row.SymbolSpaced ? row.Symbol + " " : row.Symbol, ""};
}

// The amount is taken as finished text, so a minus sign already in it ends up after a leading
// symbol.
std::string Decorate(std::string_view code, std::string_view amount) {
  auto [prefix, suffix] = Affixes(code);
  return prefix + std::string(amount) + suffix;
}

std::vector<CurrencyInfo> Catalogue() {
  std::vector<CurrencyInfo> rows;
  // Walking Codes() gives the sorted order; each code comes from the table, so the IDR fallback is
  // not reached.
  for (const std::string& code : Codes()) {
    const Info& row = rowOrIDR(code);
    rows.push_back(CurrencyInfo{row.Code, row.Exponent, row.Symbol, row.SymbolAfter ? "after" : "before",
                                row.GroupSep, row.DecimalSep, row.SymbolSpaced});
  }
  return rows;
}

}  // namespace kivo::currency
