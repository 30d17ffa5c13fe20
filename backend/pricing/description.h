// A line's description (plain lines form the main text, "- " lines are scope lines) and the lead
// time written out in words.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::backend {

struct DescriptionLines {
  std::string main;                // the plain lines joined with single blanks
  std::vector<std::string> scope;  // the "- " lines without their prefix, in order
};

DescriptionLines splitDescriptionLines(std::string_view description);
// The main text as <div class="desc-main">…</div> with the text escaped; empty when there is none.
std::string formatDescriptionMain(std::string_view description);
// "1 Year, 2 Months, and 3 Days"; "-" when every part is 0.
std::string FormatLeadTime(std::uint8_t years, std::uint8_t months, std::uint8_t weeks, std::uint8_t days);

}  // namespace kivo::backend
