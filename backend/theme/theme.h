// A company's four brand colours expanded into every colour role a document paints with, so that
// no template or renderer names a colour of its own.
#pragma once

#include <string>

namespace kivo::theme {

struct Palette;
struct PortalPalette;

// Each colour is "#" and six hex digits in either case; anything else counts as absent.
struct Theme {
  std::string Deep;
  std::string Accent;
  std::string Soft;
  std::string Ink;

  Palette Resolve() const;
  PortalPalette ResolvePortal() const;
  bool operator==(const Theme&) const = default;
};

// Valid inputs pass through with their case; computed roles are "#RRGGBB" in upper case.
struct Palette {
  std::string Deep;
  std::string Accent;
  std::string Soft;
  std::string Ink;
  std::string Surface;
  std::string Edge;
  std::string Rule;
  std::string Secondary;
  std::string Emphasis;
  std::string SubInk;
  std::string SubNo;
  std::string Muted;
  std::string Rail;
  std::string Decor0;
  std::string Decor1;
  std::string Page0;
  std::string Page1;
  std::string Paper;
  std::string Green;
  bool operator==(const Palette&) const = default;
};

// The verification page's roles. The text roles (Ink, Secondary, Label, Strong, DeepText,
// AccentText) reach 4.5:1 against the background they are painted on: a colour that already does
// is kept, one that does not is darkened just enough. Focus and Shadow are CSS colour values
// ("rgba(...)") that a template may insert as trusted CSS.
struct PortalPalette {
  std::string Deep;
  std::string Accent;
  std::string Ink;
  std::string Edge;
  std::string Secondary;
  std::string Page0;
  std::string Page1;
  std::string Section;
  std::string Paper;
  std::string FieldRule;
  std::string Label;
  std::string Strong;
  std::string DeepText;    // the deep colour where it paints text rather than a band
  std::string AccentText;  // likewise the accent colour
  std::string Focus;
  std::string Shadow;
  bool operator==(const PortalPalette&) const = default;
};

Theme DefaultTheme();

}  // namespace kivo::theme
