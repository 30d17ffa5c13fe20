#include "backend/render/vellum/input.h"

#include <cstdio>

#include "base/text.h"

namespace kivo::vellum {

std::string stripTags(std::string_view s) {
  std::string kept;
  int depth = 0;
  for (char c : s) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      kept.push_back(c);
    }
  }
  std::string_view t = text::trim_unicode_space(kept);
  static constexpr std::pair<std::string_view, std::string_view> refs[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#34;", "\""}, {"&quot;", "\""}, {"&#39;", "'"}};
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    bool decoded = false;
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
  while (start <= unified.size()) {
    std::size_t end = unified.find('\n', start);
    if (end == std::string::npos) end = unified.size();
    std::string_view piece = text::trim_unicode_space(std::string_view(unified).substr(start, end - start));
    if (!piece.empty()) lines.emplace_back(piece);
    start = end + 1;
  }
  return lines;
}

std::vector<Item> engineItems(const std::vector<render::quotation::Item>& items) {
  std::vector<Item> out;
  out.reserve(items.size());
  for (const render::quotation::Item& in : items) {
    Item item;
    item.DescMain = stripTags(in.DisplayDesc);
    item.Qty = std::to_string(in.Qty);
    item.UoM = in.UoM;
    item.UnitPrice = in.UnitPrice;
    item.Total = in.Total;
    item.Disc = in.Disc;
    if (in.DescriptionLines)
      for (const auto& line : *in.DescriptionLines) item.DescLines.push_back({line.No, line.Text});
    if (!in.SubItems.empty()) {
      Package pkg{.Parts = {}, .ShowPrices = in.ShowSubPrices};
      for (const auto& sub : in.SubItems)
        pkg.Parts.push_back({sub.SubNo, sub.Description, std::to_string(sub.Qty), sub.UoM, sub.UnitPrice, sub.Total,
                             sub.Disc, sub.Bullets});
      item.Package = std::move(pkg);
    }
    item.No = in.No;
    out.push_back(std::move(item));
  }
  return out;
}

Input engineInput(const render::quotation::Input& in) {
  char revision[16];
  std::snprintf(revision, sizeof revision, "%02u", unsigned(in.RevisionID));
  return Input{
      .CompanyName = in.CompanyName,
      .CompanyAddress = splitLines(in.CompanyAddress),
      .LogoPNG = in.LogoPNG,
      .Subject = in.Subject,
      .RecipientName = in.RecipientName,
      .RecipientCompany = in.RecipientCompany,
      .RecipientAddress = in.RecipientAddress,
      .QuoteNumber = in.QuoteNumber,
      .Date = in.Date,
      .ValidUntil = in.ValidUntil,
      .Revision = revision,
      .Note = in.Note,
      .Terms = in.Terms,
      .Items = engineItems(in.Items),
      .Labels = in.Labels,
      .DisplaySubTotal = in.DisplaySubTotal,
      .DisplayDiscount = in.DisplayDiscount,
      .DiscountAmount = in.DiscountAmount,
      .PpnAmount = in.PpnAmount,
      .DisplayPpn = in.DisplayPpn,
      .DisplayGrandTotal = in.DisplayGrandTotal,
      .DiscountPercent = std::to_string(unsigned(in.DiscountPercent)),
      .Currency = in.Currency,
      .Closing = in.Labels.Closing,
      .VerificationCode = in.VerificationCode,
      .QRPNG = in.QRPNG,
  };
}

}  // namespace kivo::vellum
