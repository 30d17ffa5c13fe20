/*
 * Parses and re-dumps hand-written JSON so that its spacing cannot fail a test.
 */
#include "backend/apicontract/round_trip.h"

#include <nlohmann/json.hpp>

namespace kivo::apicontract::testing {

std::string Compact(const std::string& text) {
  auto parsed = parse_json(text);
  // Returned as the text, so EXPECT_EQ in RunCases fails and prints the parse error.
  if (!parsed) return "unparsable test JSON: " + parsed.error().text();
  return dump_json(*parsed);
}

}  // namespace kivo::apicontract::testing
