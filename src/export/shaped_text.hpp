// The text each glyph of a printed page was shaped from. The engine shapes a page's text into
// glyphs (a conjunct, a ligature, a letter's contextual form, a character pair drawn as one
// glyph) and the PDF it prints names each glyph by one character of the font's character map,
// or by none. Shaping the page's own words again with HarfBuzz against the same font gives each
// glyph the characters of the cluster it came from, as the page wrote them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norva::exporting {

// The distinct words of an HTML page's text: the text outside its tags, comments, scripts and
// style sheets, character references decoded, split at white space. Linear in the page's size.
std::vector<std::u32string> words_of_page(std::string_view html);

// What shaping a page's words with one font made of its glyphs: for each glyph id, the texts it
// was shaped from, each with how often.
struct ShapedGlyphs {
    std::unordered_map<uint32_t, std::map<std::u32string, size_t>> texts;

    // The text a glyph was most often shaped from (the shorter one on a tie); nothing for a
    // glyph the words never made.
    std::optional<std::u32string> usual_text(uint32_t glyph) const;
    // Whether the glyph was ever shaped from exactly this text.
    bool was_shaped_from(uint32_t glyph, const std::u32string& text) const;

    // The glyphs of each syllable of several glyphs (a cluster with the clusters of the marks
    // after it), in drawing order, with the texts they were shaped from (in drawing order too,
    // as glyph texts are) each with how often; and those of the syllables that hold a glyph
    // drawn over another, with no advance of its own (a mark).
    std::map<std::vector<uint32_t>, std::map<std::u32string, size_t>> syllables;
    std::set<std::vector<uint32_t>> drawn_over;

    // The syllables a reader of the PDF gets wrong glyph by glyph, each with the text it was
    // most often shaped from: those whose glyphs, each read as `read_as` names it (none: as
    // nothing) in drawing order, do not read as the syllable's text (a vowel sign drawn before
    // its consonant, a reph drawn after the consonant it stands before), and those with a mark,
    // which readers take for a letter of its own and may set apart from its base with a space.
    std::map<std::vector<uint32_t>, std::u32string>
    syllables_to_mark(const std::unordered_map<uint32_t, std::u32string>& read_as) const;
};

// Shapes each word, in the runs of it that the font has glyphs for, with the font in `font`
// (the bytes of an OpenType or TrueType file; of a collection, its face `face_index`) and its
// default features.
// A glyph alone in its cluster gets the cluster's characters; where a cluster holds several
// glyphs (a vowel sign drawn before its consonant, a mark), each glyph that is the font's own
// glyph for one of its characters gets that character and the first glyph that is no
// character's own the rest. In a right-to-left run a glyph's text of several characters is
// kept in drawing order (a lam-alef as alef, lam): readers of a PDF's text take each glyph's
// text as a piece of the line as drawn and turn a right-to-left line around as a whole.
// Nothing when the bytes are not a font.
std::optional<ShapedGlyphs> shape_words(std::string_view font, const std::vector<std::u32string>& words, unsigned face_index = 0);

}  // namespace norva::exporting
