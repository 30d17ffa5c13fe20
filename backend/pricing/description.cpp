/*
 * Splits a line's free text into main text and scope lines, renders the main text as HTML and
 * words the lead time. formatDescriptionMain relies on splitDescriptionLines and escapes its
 * result before wrapping it; FormatLeadTime stands apart.
 */
#include "backend/pricing/description.h"

#include "base/text.h"

namespace kivo::backend {

namespace {

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Each input character is handled once, so the ampersand of an entity just written is not
  // escaped again.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

DescriptionLines splitDescriptionLines(std::string_view description) {
  DescriptionLines result;
  std::size_t pos = 0;
  // When pos equals the size, one last empty line is read and skipped; pos then passes the size
  // and the loop ends.
  while (pos <= description.size()) {
    std::size_t end = description.find('\n', pos);
    if (end == std::string_view::npos) end = description.size();
    std::string_view line = description.substr(pos, end - pos);
    pos = end + 1;
    // A CR LF pair ends the line like a lone LF; the CR is trimmed away below either way.
    line = text::trim_unicode_space(line);
    if (line.empty()) continue;
    // The line is already trimmed, so an indented "  - Install" is a scope line, while "-Install"
    // without the blank is main text.
    if (line.size() >= 2 && line.starts_with("- ")) {
      std::string_view scope = text::trim_unicode_space(line.substr(2));
      if (!scope.empty()) result.scope.emplace_back(scope);
      continue;
    }
    if (!result.main.empty()) result.main += ' ';
    result.main.append(line);
  }
  return result;
}

std::string formatDescriptionMain(std::string_view description) {
  std::string main = splitDescriptionLines(description).main;
  if (main.empty()) return "";
  return "<div class=\"desc-main\">" + escapeHTML(main) + "</div>";
}

std::string FormatLeadTime(std::uint8_t years, std::uint8_t months, std::uint8_t weeks, std::uint8_t days) {
  struct Part {
    std::uint8_t n;
    const char* one;
    const char* many;
  } parts[] = {{years, "Year", "Years"}, {months, "Month", "Months"}, {weeks, "Week", "Weeks"}, {days, "Day", "Days"}};
  std::vector<std::string> phrases;
  // Parts keep the order years to days and zeros drop out: 1, 0, 0, 3 gives "1 Year" and "3 Days",
  // joined below with "and".
  for (const Part& p : parts)
    if (p.n != 0) phrases.push_back(std::to_string(p.n) + " " + (p.n == 1 ? p.one : p.many));
  switch (phrases.size()) {
    case 0: return "-";
    case 1: return phrases[0];
    case 2: return phrases[0] + " and " + phrases[1];
    default: {
      std::string out;
      // Stops before the last phrase, which follows "and"; the comma before "and" comes from this
      // loop.
      for (std::size_t i = 0; i + 1 < phrases.size(); ++i) out += phrases[i] + ", ";
      return out + "and " + phrases.back();
    }
  }
}

}  // namespace kivo::backend
