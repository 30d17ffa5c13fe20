/*
 * Linearises each colour's hex channels into one weighted luminance, then compares the two
 * luminances.
 */
#include "testing/wcag_contrast.h"

#include <algorithm>
#include <cmath>

namespace kivo::testing {
namespace {

double relative_luminance(const std::string& colour) {
  double sum = 0;
  const double weights[] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    // Offset 1 skips the '#', so green (i = 1) is characters 3 and 4.
    double v = std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
    sum += weights[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return sum;
}

}  // namespace

double wcag_contrast(const std::string& a, const std::string& b) {
  double x = relative_luminance(a), y = relative_luminance(b);
  // Argument order does not matter; black and white give 1.05 / 0.05 = 21.
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

}  // namespace kivo::testing
