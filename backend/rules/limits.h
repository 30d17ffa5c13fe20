// The sizes and types the host, the service and the page hold pictures and uploads to. The page
// reads them from its generated bindings, so each is written here once and a refusal on one side
// is never a surprise on the other.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "backend/pdf_structure/pdf_structure.h"

namespace kivo::rules {

// A member's picture: every member's screen shows it, so it is small and decoded whole first.
inline constexpr std::size_t kMaxAvatarBytes = 524288;
inline constexpr int kMaxAvatarSide = 1024;
inline constexpr std::array<std::string_view, 4> kAvatarTypes{"image/png", "image/jpeg", "image/gif", "image/webp"};
// An animated picture is played frame after frame on those screens, each frame the picture's whole
// size: its frames, and its pixels over all of them, are bounded as well (16 frames at the largest
// side, 256 at 256 px). The service counts them; the page has no way to, so they are not bound.
inline constexpr int kMaxAvatarFrames = 256;
inline constexpr std::uint64_t kMaxAvatarAnimationPixels = std::uint64_t{16} << 20;

// The company's logo prints a few centimetres wide on every quotation; the side limit is read from
// the header before anything is decoded.
inline constexpr std::size_t kMaxLogoBytes = 524288;
inline constexpr std::uint32_t kMaxLogoSide = 4096;
// The PDF engine draws these two only.
inline constexpr std::array<std::string_view, 2> kLogoTypes{"image/png", "image/jpeg"};

// A customer's PO PDF: as much as the structure check reads.
inline constexpr std::size_t kMaxCustomerPOBytes = pdf_structure::kCustomerPOMaxBytes;

// A backup the desktop program sends to be restored.
inline constexpr std::uint64_t kMaxBackupBytes = std::uint64_t{512} << 20;

// Whether mime is one of types (kAvatarTypes, kLogoTypes).
constexpr bool Accepts(std::span<const std::string_view> types, std::string_view mime) {
  return std::ranges::find(types, mime) != types.end();
}

}  // namespace kivo::rules
