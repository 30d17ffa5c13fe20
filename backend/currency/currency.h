// The fixed catalogue of the currencies a quotation can be priced in, and the display text of
// amounts held as whole counts of a currency's minor units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/record.h"

namespace kivo::currency {

// One catalogue row as this package uses it.
struct Info {
  std::string Code;    // ISO 4217, upper case
  int Exponent = 0;    // minor-unit digits after the decimal separator
  std::string Symbol;  // UTF-8
  bool SymbolAfter = false;
  bool SymbolSpaced = false;  // one blank between symbol and amount
  std::string GroupSep;
  std::string DecimalSep;
};

// The row as published to the page; the only page record with lower-camel keys of its own.
struct CurrencyInfo {
  std::string Code;
  std::int32_t Exponent = 0;
  std::string Symbol;
  std::string Position;  // "before" or "after"
  std::string GroupSep;
  std::string DecimalSep;
  bool SymbolSpaced = false;
  bool operator==(const CurrencyInfo&) const = default;
  KIVO_RECORD(CurrencyInfo);
};

// Trims, upper-cases and looks the code up; nothing for an unknown code.
std::optional<Info> Lookup(std::string_view code);
// The catalogue's code for a known code, otherwise "IDR".
std::string Normalize(std::string_view code);
// Every code in ascending byte order.
std::vector<std::string> Codes();

// Digits with separators, without sign or symbol. Unknown codes format as IDR.
std::string FormatAmount(std::string_view code, std::uint64_t amount);
// "-" and the magnitude for negative amounts (the most negative value gives 2^63).
std::string FormatSignedAmount(std::string_view code, std::int64_t amount);
// (prefix, suffix): the symbol with its spacing on the row's side. Unknown codes take IDR.
std::pair<std::string, std::string> Affixes(std::string_view code);
// prefix + amount + suffix.
std::string Decorate(std::string_view code, std::string_view amount);
// Every row in the order of Codes().
std::vector<CurrencyInfo> Catalogue();

}  // namespace kivo::currency
