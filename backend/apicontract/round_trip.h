// Test support: a table row that checks one record against a JSON text written by hand, both ways.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/record.h"

namespace kivo::apicontract::testing {

struct WireCase {
  std::string name;
  std::string json;  // hand-written; spacing does not matter, key order does
  bool encodes = true;  // false: the text is only read (a reply form the host never writes itself)
  std::function<std::string()> encode;
  std::function<bool(std::string_view, std::string*)> decodesToValue;
};

// The hand-written text in the form the encoder writes (compact, keys kept in their order).
std::string Compact(const std::string& text);

template <class T>
WireCase Both(std::string name, T value, std::string json) {
  return WireCase{std::move(name), std::move(json), true, [value] { return to_wire_json(value); },
                  [value](std::string_view text, std::string* why) {
                    auto got = from_wire_json<T>(text);
                    if (!got) {
                      *why = got.error().text();
                      return false;
                    }
                    *why = "decoded as " + to_wire_json(*got);
                    return *got == value;
                  }};
}

template <class T>
WireCase Reads(std::string name, T value, std::string json) {
  WireCase c = Both(std::move(name), std::move(value), std::move(json));
  c.encodes = false;
  return c;
}

inline void RunCases(const std::vector<WireCase>& cases) {
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.encodes) {
      EXPECT_EQ(c.encode(), Compact(c.json));
    }
    std::string why;
    EXPECT_TRUE(c.decodesToValue(c.json, &why)) << why;
  }
}

}  // namespace kivo::apicontract::testing
