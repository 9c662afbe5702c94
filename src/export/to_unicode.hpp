// Text extracted from an exported PDF must read as the document was written. The engine
// shapes the page's text into glyphs and the printed file's ToUnicode maps name each glyph by
// one character of its font's character map: a conjunct or a ligature by none, an Arabic letter
// in its contextual form by its presentation form (U+FEE3 "ﻣ" for "م"), a Latin ligature by
// its compatibility character (U+FB01 "ﬁ"), an ideograph that shares its glyph with a radical
// by the radical (U+2F00 "⼀" for "一"); so copying or searching the PDF finds the wrong
// characters. These helpers map each glyph back to the characters the page's words were shaped
// from (see shaped_text.hpp), and what the page's words do not reach to what it stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "export/glyph_text.hpp"
#include "export/shaped_text.hpp"

class QPDF;

namespace norva::exporting {

// UTF-16 of code points, a surrogate pair past the first plane.
std::vector<uint16_t> utf16_of(const std::u32string& text);

// UTF-16 units as a PDF hex string, "<…>" (a CMap's target, or with a leading 0xFEFF a text string).
std::string hex_of(const std::vector<uint16_t>& units);

// The unified ideograph a CJK radical (U+2E80..U+2FDF) stands for; any other code point, and
// a radical without one, unchanged.
char32_t unified_ideograph(char32_t code_point);

// The text of a ToUnicode CMap with the targets rewritten (a range with a rewritten target is
// written out as an array); nothing when no target changes or the map cannot be read.
// With `font`, the font whose glyph ids the map's codes are, and `shaped`, what shaping the
// page's words with it made of its glyphs: a code whose glyph the words made reads as the text
// it was shaped from most often, unless it was also shaped from the character the map names.
// Any other code: one the map gives no text (U+0000 or U+FFFD) gets the text of its glyph in the
// font (the characters of a conjunct), and targets in the radical blocks read as their
// ideographs, Latin ligatures as their letters and presentation forms (Hebrew, Arabic) as the
// characters they present. When the map names a glyph that is not the font's glyph for its
// character the codes are taken not to be that font's glyph ids and the font is not used.
// With `glyph_of_code`, the glyph id of each code (a code not in it has no glyph of the font);
// without it the codes are the glyph ids.
// With `read_as` (and `font`), it is filled in with the text each glyph of the map reads as
// once rewritten (nothing when the font is not used).
using GlyphsOfCodes = std::unordered_map<uint32_t, uint32_t>;
using ReadAs = std::unordered_map<uint32_t, std::u32string>;
std::optional<std::string> unify_drawn_text_in_cmap(std::string_view cmap, const GlyphTexts* font = nullptr,
                                                    const ShapedGlyphs* shaped = nullptr,
                                                    const GlyphsOfCodes* glyph_of_code = nullptr, ReadAs* read_as = nullptr);

// Rewrites every ToUnicode map of the document as above, with the installed font each composite
// font or Type 3 font of drawn glyphs was drawn with and the page's `words` (words_of_page)
// shaped with it, and marks the clusters whose glyphs are drawn out of their characters' order
// with their text (actual_text.hpp); answers how many maps and content streams changed. Maps
// that cannot be decoded are left as they are.
size_t unify_drawn_text(QPDF& pdf, const std::vector<std::u32string>& words = {});

}  // namespace norva::exporting
