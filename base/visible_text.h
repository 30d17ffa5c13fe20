// Which characters of a text a reader can see. Names and texts shown to outsiders (a quotation's
// printed names, subject and items, the public verification page) must not hide or reorder what
// they say, and a password must have something in it besides blanks.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/text.h"

namespace kivo::text {

// Draws nothing and is not white space: control characters, the direction embeddings, overrides,
// isolates and marks, zero-width characters, joiners, fillers, variation selectors and tags. The
// page's password check reads this table through its bindings.
inline constexpr CodePointRange kInvisible[] = {
    {0x00, 0x1F},     {0x7F, 0x9F},     {0xAD, 0xAD},       {0x34F, 0x34F},     {0x61C, 0x61C},
    {0x115F, 0x1160}, {0x17B4, 0x17B5}, {0x180B, 0x180F},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x206F}, {0x3164, 0x3164}, {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFFB}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}};
bool is_invisible(char32_t cp);
// Characters a shown text refuses: controls other than tab, line feed and carriage return; the
// direction embeddings and overrides (U+202A-202E) and isolates (U+2066-2069); and the invisible
// format characters that no script needs (U+200B, U+2060-2064, U+206A-206F, U+FEFF,
// U+FFF9-FFFB). Joiners and direction marks stay allowed: scripts and mixed-direction text use them.
bool is_hidden_control(char32_t cp);
// Whether some character is neither white space nor invisible.
bool has_visible(std::string_view s);

// A shown text's check, naming the field: refuses any hidden control, and a text that is not
// blank yet has nothing visible. A blank text passes (whether it may be blank is the field's rule).
Result<void> check_shown_text(std::string_view field, std::string_view s);

}  // namespace kivo::text
