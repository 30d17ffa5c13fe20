/*
 * Turns the quotation's render input into the engine's plain display texts. engineInput is the
 * entry: it formats the numbers, breaks the company address into lines and hands the items to
 * engineItems, which cleans each main description with stripTags. The functions share no state,
 * and both converters empty their by-value argument, so a caller that still needs its input passes
 * a copy.
 */
#include "backend/render/vellum/input.h"

#include <cstdio>

#include "base/text.h"

namespace kivo::vellum {

// Tags go first and references are decoded afterwards, so brackets written as &lt; and &gt;
// survive as text instead of being read as markup.
std::string stripTags(std::string_view s) {
  // Text between tags is copied a run at a time.
  std::string kept;
  kept.reserve(s.size());
  // Text is kept only at depth zero: in "<<nested> still hidden>shown" the first > brings the
  // depth from 2 to 1, the second to 0. An unclosed < hides the rest.
  int depth = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (depth == 0) {
      std::size_t stop = i;
      while (stop < s.size() && s[stop] != '<' && s[stop] != '>') ++stop;
      kept.append(s, i, stop - i);
      i = stop;
      if (i == s.size()) break;
    }
    const char c = s[i++];
    if (c == '<') ++depth;
    else if (c == '>') {
      // A stray > is dropped too, but must not take the depth below zero, or the text after it
      // would be skipped.
      if (depth > 0) --depth;
    }
  }
  std::string_view t = text::trim_unicode_space(kept);
  static constexpr std::pair<std::string_view, std::string_view> refs[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#34;", "\""}, {"&quot;", "\""}, {"&#39;", "'"}};
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '&') {
      std::size_t amp = t.find('&', i);
      if (amp == std::string_view::npos) amp = t.size();
      out.append(t, i, amp - i);
      i = amp;
      continue;
    }
    bool decoded = false;
    // A decoded reference is stepped over whole and its output is not scanned again, so &amp;lt;
    // ends as &lt; and not as a bare bracket.
    if (t[i] == '&')
      for (const auto& [ref, ch] : refs)
        if (t.substr(i).starts_with(ref)) {
          out += ch;
          i += ref.size();
          decoded = true;
          break;
        }
    if (!decoded) out.push_back(t[i++]);
  }
  return out;
}

std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> lines;
  if (text::trim_unicode_space(s).empty()) return lines;
  std::string unified;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    unified.push_back(s[i]);
  }
  std::size_t start = 0;
  // start may equal the size, which gives one last empty piece; after the final piece, end + 1
  // passes the size and stops the loop.
  while (start <= unified.size()) {
    std::size_t end = unified.find('\n', start);
    if (end == std::string::npos) end = unified.size();
    std::string_view piece = text::trim_unicode_space(std::string_view(unified).substr(start, end - start));
    if (!piece.empty()) lines.emplace_back(piece);
    start = end + 1;
  }
  return lines;
}

std::vector<Item> engineItems(std::vector<render::quotation::Item> items) {
  std::vector<Item> out;
  out.reserve(items.size());
  for (render::quotation::Item& in : items) {
    Item item;
    item.DescMain = stripTags(in.DisplayDesc);
    item.Qty = std::to_string(in.Qty);
    item.UoM = std::move(in.UoM);
    item.UnitPrice = std::move(in.UnitPrice);
    item.Total = std::move(in.Total);
    item.Disc = std::move(in.Disc);
    // The lines sit behind a pointer to const data, so they are copied, not moved.
    if (in.DescriptionLines)
      for (const auto& line : *in.DescriptionLines) item.DescLines.push_back({line.No, line.Text});
    // ShowSubPrices counts only with sub-items; without them Package stays empty. Sub-item
    // descriptions keep their tags and references.
    if (!in.SubItems.empty()) {
      Package pkg{.Parts = {}, .ShowPrices = in.ShowSubPrices};
      for (auto& sub : in.SubItems)
        pkg.Parts.push_back({std::move(sub.SubNo), std::move(sub.Description), std::to_string(sub.Qty),
                             std::move(sub.UoM), std::move(sub.UnitPrice), std::move(sub.Total), std::move(sub.Disc),
                             std::move(sub.Bullets)});
      item.Package = std::move(pkg);
    }
    item.No = in.No;
    out.push_back(std::move(item));
  }
  return out;
}

Input engineInput(render::quotation::Input in) {
  char revision[16];
  std::snprintf(revision, sizeof revision, "%02u", unsigned(in.RevisionID));
  // Labels is copied, not moved, because Closing reads in.Labels afterwards; the initializers run
  // in the order written.
  return Input{
      .CompanyName = std::move(in.CompanyName),
      .CompanyAddress = splitLines(in.CompanyAddress),
      .LogoPNG = std::move(in.LogoPNG),
      .Subject = std::move(in.Subject),
      .RecipientName = std::move(in.RecipientName),
      .RecipientCompany = std::move(in.RecipientCompany),
      .RecipientAddress = std::move(in.RecipientAddress),
      .QuoteNumber = std::move(in.QuoteNumber),
      .Date = std::move(in.Date),
      .ValidUntil = std::move(in.ValidUntil),
      .Revision = revision,
      .Note = std::move(in.Note),
      .Terms = std::move(in.Terms),
      .Items = engineItems(std::move(in.Items)),
      .Labels = in.Labels,
      .DisplaySubTotal = std::move(in.DisplaySubTotal),
      .DisplayDiscount = std::move(in.DisplayDiscount),
      .DiscountAmount = in.DiscountAmount,
      .PpnAmount = in.PpnAmount,
      .DisplayPpn = std::move(in.DisplayPpn),
      .DisplayGrandTotal = std::move(in.DisplayGrandTotal),
      .DiscountPercent = std::to_string(unsigned(in.DiscountPercent)),
      .Currency = std::move(in.Currency),
      .Closing = in.Labels.Closing,
      .VerificationCode = std::move(in.VerificationCode),
      .QRPNG = std::move(in.QRPNG),
  };
}

}  // namespace kivo::vellum
