// Test support: the WCAG 2 contrast ratio of two "#RRGGBB" colours, computed from the definition
// rather than by the package under test, so a test of the colours a package chose checks them
// against the rule itself.
#pragma once

#include <string>

namespace kivo::testing {

double wcag_contrast(const std::string& a, const std::string& b);

}  // namespace kivo::testing
