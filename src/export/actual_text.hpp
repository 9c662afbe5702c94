// Text a glyph-by-glyph reading gets wrong. A PDF's ToUnicode map gives each glyph a text of its
// own, and a reader puts the texts together in the order the glyphs are drawn; where shaping
// draws a cluster's glyphs in another order than its characters (a vowel sign before its
// consonant, a reph after the consonant it stands before) no map can make them read as
// written. A marked-content span with an ActualText entry around the cluster's glyphs names
// the cluster's text, and readers take it in the glyphs' place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

#include "export/to_unicode.hpp"

class QPDF;

namespace norva::exporting {

// What to mark in the text drawn with one font of the document: each glyph sequence (in
// drawing order) and its text, and how the font's codes name glyphs.
struct ClustersOfFont {
    const std::map<std::vector<uint32_t>, std::u32string>* clusters = nullptr;
    // 2 for a composite font of two-byte codes, 1 for a simple font.
    unsigned code_bytes = 2;
    // The glyph of each code; without it the codes are the glyph ids.
    const GlyphsOfCodes* glyph_of_code = nullptr;
};

// Wraps each run of glyphs in the content streams of the document's pages and their form
// XObjects that is one of its font's clusters in a span naming the cluster's text (the
// longest cluster where several start at a glyph). Only whole text-showing operations'
// glyphs are regrouped, one glyph a Tj in a text object that gets a span, which draws them
// where they were; streams without such a run are left as they are. Answers how many
// streams changed.
size_t mark_reordered_clusters(QPDF& pdf, const std::map<QPDFObjGen, ClustersOfFont>& fonts);

}  // namespace norva::exporting
