// Text extracted from an exported PDF must read as the document was written. The CJK font
// draws a radical and its unified ideograph with one glyph, and the printed file's ToUnicode
// maps name the radical (U+2F00 "⼀" for "一"); a Latin ligature glyph ("fi") is named by its
// compatibility character (U+FB01 "ﬁ"), and an Arabic letter in its contextual form by its
// presentation form (U+FEE3 "ﻣ" for "م"); so copying or searching the PDF finds the wrong
// characters. These helpers map every such target back to what was written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "export/glyph_text.hpp"

class QPDF;

namespace norva::exporting {

// The unified ideograph a CJK radical (U+2E80..U+2FDF) stands for; any other code point, and
// a radical without one, unchanged.
char32_t unified_ideograph(char32_t code_point);

// The text of a ToUnicode CMap with every bfchar and bfrange target in the radical blocks
// mapped to its ideograph, every Latin ligature to its letters and every presentation form
// (Hebrew, Arabic) to the characters it presents (a range that produces one
// is written out as an array); nothing when the map names no such target or cannot be read.
// With `font`, the font whose glyph ids the map's codes are, a code the map gives no text
// (U+0000 or U+FFFD) gets the text of its glyph, such as the characters of a conjunct; unless
// the map names a glyph that is not the font's glyph for its character, when the codes are
// taken not to be that font's glyph ids and the font is not used.
std::optional<std::string> unify_drawn_text_in_cmap(std::string_view cmap, const GlyphTexts* font = nullptr);

// Rewrites every ToUnicode map of the document that names a radical, a ligature or a
// presentation form, or has
// glyphs without text that the installed font they were drawn with names; answers how many
// maps changed. Maps that cannot be decoded are left as they are.
size_t unify_drawn_text(QPDF& pdf);

}  // namespace norva::exporting
