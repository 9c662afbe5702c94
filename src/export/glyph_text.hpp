// The text each glyph of a font draws. A font's character map names the glyph of each single
// character; the glyphs its substitutions make (a conjunct of a complex script, a ligature, a
// contextual form) have no character of their own, and a PDF writer that names glyphs through
// the character map alone leaves them without text. Following the substitutions back gives each
// such glyph the characters it was made from: the conjunct ক্ষ reads as ক, ্ and ষ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace norva::exporting {

// Glyph id to the characters it draws, and each character's own glyph.
struct GlyphTexts {
    std::unordered_map<uint16_t, std::u32string> text;
    std::unordered_map<char32_t, uint16_t> glyph;
};

// The text of every glyph of an OpenType or TrueType font file's bytes (of its face `face`
// when it is a collection): the character map's glyphs by their lowest character, then the
// glyphs of single, alternate and ligature substitutions (also behind extension lookups and
// reverse chains) by the text of the glyphs they replace. Nothing when the bytes are not such
// a font or have no such face.
std::optional<GlyphTexts> glyph_texts_of_font(std::string_view font, unsigned face = 0);

// An installed font: its file, and its face in it when the file is a collection (.ttc).
struct InstalledFace {
    std::string file;
    unsigned index = 0;
};

// The installed font with this PostScript name, as fontconfig knows it.
std::optional<InstalledFace> installed_font_file(const std::string& postscript_name);

}  // namespace norva::exporting
