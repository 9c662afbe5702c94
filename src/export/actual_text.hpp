// Text a glyph-by-glyph reading gets wrong. A PDF's ToUnicode map gives each glyph a text of its
// own, and a reader puts the texts together in the order the glyphs are drawn; where shaping
// draws a syllable's glyphs in another order than its characters (a vowel sign before its
// consonant, a reph after the consonant it stands before) no map can make them read as
// written, and a mark drawn back over its letter reads as a letter of its own, set apart from
// the next by a space. A marked-content span with an ActualText entry around the glyphs names
// their text, and readers take it in the glyphs' place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

#include "export/to_unicode.hpp"

class QPDF;

namespace norva::exporting {

// What to mark in the text drawn with one font of the document: each syllable's glyphs (in
// drawing order) and its text (as drawn: a right-to-left one turned around, as readers turn
// the line), how the font's codes name glyphs and what its map names them by.
struct SyllablesOfFont {
    const std::map<std::vector<uint32_t>, std::u32string>* syllables = nullptr;
    // 2 for a composite font of two-byte codes, 1 for a simple font.
    unsigned code_bytes = 2;
    // The glyph of each code; without it the codes are the glyph ids.
    const GlyphsOfCodes* glyph_of_code = nullptr;
    // The text the font's ToUnicode map names each glyph by.
    const ReadAs* read_as = nullptr;
};

// Finds the runs of glyphs in the content streams of the document's pages and their form
// XObjects that are one of their font's syllables (the longest where several start at a
// glyph), and wraps each word holding one in a span naming the word's text (see
// ClusterMarker::spans_of_words). A text object that gets a span is written one glyph a Tj,
// each drawn where it was; streams without such a run are left as they are. Answers how
// many streams changed.
size_t mark_syllables(QPDF& pdf, const std::map<QPDFObjGen, SyllablesOfFont>& fonts);

}  // namespace norva::exporting
