#include "export/to_unicode.hpp"

#include "export/actual_text.hpp"
#include "export/glyph_text.hpp"
#include "export/shaped_text.hpp"

#include <glib.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace norva::exporting {

namespace {

struct Radical {
    char32_t radical;
    char32_t ideograph;
};

constexpr Radical radicals[] = {
#include "export/radicals_table.inc"
};

constexpr char32_t first_radical = 0x2E80;
constexpr char32_t last_radical = 0x2FDF;

// ---- hex strings of UTF-16BE ---------------------------------------------------------

std::optional<std::vector<uint16_t>> utf16_units(std::string_view hex)
{
    std::string digits;
    for (char c : hex) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits.push_back(c);
        else if (!std::isspace(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    if (digits.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint16_t> units;
    for (size_t i = 0; i < digits.size(); i += 4)
        units.push_back(static_cast<uint16_t>(std::stoul(digits.substr(i, 4), nullptr, 16)));
    return units;
}

// The letters of the Latin ligatures U+FB00..U+FB06, which a font's ligature glyph maps
// from: the text was written as the letters.
constexpr const char* ligature_letters[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
constexpr char32_t first_ligature = 0xFB00;
constexpr char32_t last_ligature = 0xFB06;

// Appends a code point as UTF-16: itself, or a surrogate pair past the first plane.
void push_utf16(std::vector<uint16_t>& units, char32_t c)
{
    if (c <= 0xFFFF) {
        units.push_back(static_cast<uint16_t>(c));
        return;
    }
    const char32_t v = c - 0x10000;
    units.push_back(static_cast<uint16_t>(0xD800 + (v >> 10)));
    units.push_back(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
}

// The presentation forms a font draws a shaped script's contextual forms and ligatures with
// (Hebrew, and Arabic in its two blocks): the character map of such a font names those glyphs
// by these code points, which are never what was written.
bool is_presentation_form(uint16_t unit)
{
    return (unit >= 0xFB1D && unit <= 0xFDFF) || (unit >= 0xFE70 && unit <= 0xFEFE);
}

// Appends the characters a presentation form stands for (its compatibility decomposition:
// ﻣ is م, ﻻ is ل and ا); false when it has none, as for an unassigned one.
bool push_decomposed(std::vector<uint16_t>& units, uint16_t form)
{
    gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
    gsize count = g_unichar_fully_decompose(form, TRUE, parts, G_N_ELEMENTS(parts));
    if (count == 0 || (count == 1 && parts[0] == form))
        return false;
    for (gsize i = 0; i < count; ++i)
        push_utf16(units, parts[i]);
    return true;
}

// Maps the radicals among the units to their ideographs (a pair of surrogates for one
// beyond the BMP), the Latin ligatures to their letters and the presentation forms to the
// characters they present; true when one changed.
bool unify_units(std::vector<uint16_t>& units)
{
    std::vector<uint16_t> out;
    bool changed = false;
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i] >= first_ligature && units[i] <= last_ligature) {
            for (const char* letter = ligature_letters[units[i] - first_ligature]; *letter; ++letter)
                out.push_back(static_cast<uint16_t>(*letter));
            changed = true;
            continue;
        }
        if (is_presentation_form(units[i]) && push_decomposed(out, units[i])) {
            changed = true;
            continue;
        }
        char32_t mapped = unified_ideograph(units[i]);
        if (mapped == units[i]) {
            out.push_back(units[i]);
            continue;
        }
        changed = true;
        push_utf16(out, mapped);
    }
    units = std::move(out);
    return changed;
}

// A source code of 1 to 4 bytes as a number.
std::optional<uint32_t> code_of(std::string_view hex)
{
    if (hex.empty() || hex.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    }
    return value;
}

// ---- the CMap's bf sections ----------------------------------------------------------

// The tokens of a section body: hex strings and arrays of them, in order.
struct Token {
    std::string_view hex;                // "<...>" without the brackets
    std::vector<std::string_view> list;  // the elements of "[...]"
    bool is_list = false;
};

std::optional<std::vector<Token>> tokens_of(std::string_view body)
{
    std::vector<Token> tokens;
    size_t i = 0;
    auto hex_at = [&](size_t& at) -> std::optional<std::string_view> {
        size_t end = body.find('>', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view inner = body.substr(at + 1, end - at - 1);
        at = end + 1;
        return inner;
    };
    while (i < body.size()) {
        char c = body[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '<') {
            auto hex = hex_at(i);
            if (!hex)
                return std::nullopt;
            tokens.push_back({*hex, {}, false});
        } else if (c == '[') {
            Token list{{}, {}, true};
            ++i;
            while (i < body.size() && body[i] != ']') {
                if (std::isspace(static_cast<unsigned char>(body[i]))) {
                    ++i;
                } else if (body[i] == '<') {
                    auto hex = hex_at(i);
                    if (!hex)
                        return std::nullopt;
                    list.list.push_back(*hex);
                } else {
                    return std::nullopt;
                }
            }
            if (i >= body.size())
                return std::nullopt;
            ++i;
            tokens.push_back(std::move(list));
        } else {
            return std::nullopt;
        }
    }
    return tokens;
}

// The section's tokens when they form whole entries of `width` tokens each.
std::optional<std::vector<Token>> entries_of(std::string_view body, size_t width)
{
    auto tokens = tokens_of(body);
    if (!tokens || tokens->size() % width != 0)
        return std::nullopt;
    return tokens;
}

// "[<..> <..> ...]"
std::string hex_list(const std::vector<std::vector<uint16_t>>& targets)
{
    std::string list = "[";
    for (const auto& units : targets)
        list += (list.size() > 1 ? " " : "") + hex_of(units);
    return list + "]";
}

// A target that names no text: the writer found no character for the glyph.
bool names_nothing(const std::vector<uint16_t>& units)
{
    return std::all_of(units.begin(), units.end(), [](uint16_t unit) { return unit == 0; }) ||
           (units.size() == 1 && units[0] == 0xFFFD);
}

// The one character a target names, if it names exactly one.
std::optional<char32_t> single_character(const std::vector<uint16_t>& units)
{
    if (units.size() == 1 && (units[0] < 0xD800 || units[0] > 0xDFFF))
        return units[0];
    if (units.size() == 2 && units[0] >= 0xD800 && units[0] <= 0xDBFF && units[1] >= 0xDC00 && units[1] <= 0xDFFF)
        return 0x10000 + ((static_cast<char32_t>(units[0]) - 0xD800) << 10) + (units[1] - 0xDC00);
    return std::nullopt;
}

// The code points of UTF-16 units (a lone surrogate as itself).
std::u32string text_of_units(const std::vector<uint16_t>& units)
{
    std::u32string text;
    for (size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            text.push_back(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else {
            text.push_back(unit);
        }
    }
    return text;
}

// The font a map's codes are glyph ids of, and what shaping the page's words with it made of
// its glyphs; `disagrees` is set when the map names a code by a character whose glyph in the
// font is another (the codes are then not the font's glyph ids).
struct FontOfCodes {
    const GlyphTexts* font = nullptr;
    const ShapedGlyphs* shaped = nullptr;
    const GlyphsOfCodes* glyph_of_code = nullptr;
    bool disagrees = false;
    // Filled in with the text each glyph reads as once the map is rewritten.
    ReadAs* read_as = nullptr;
};

// The text of one code of the map: the characters shaping made its glyph from, where the page's
// words made it (a glyph shaped from the character the map names keeps it); else the text of
// its glyph in the font for a code without text, and radicals, ligatures and presentation forms
// mapped to what they stand for. True when it changed.
std::optional<uint32_t> glyph_of(uint32_t code, const FontOfCodes& glyphs)
{
    if (!glyphs.glyph_of_code)
        return code;
    if (auto found = glyphs.glyph_of_code->find(code); found != glyphs.glyph_of_code->end())
        return found->second;
    return std::nullopt;
}

bool retarget_units(uint32_t code, std::vector<uint16_t>& units, FontOfCodes& glyphs)
{
    const std::optional<uint32_t> glyph = glyph_of(code, glyphs);
    if (glyphs.font && glyph && *glyph <= 0xFFFF) {
        const uint32_t code = *glyph;
        if (auto c = names_nothing(units) ? std::nullopt : single_character(units)) {
            // (A character the font's map lacks, named after the glyph, says nothing.)
            auto own = glyphs.font->glyph.find(*c);
            if (own != glyphs.font->glyph.end() && own->second != code)
                glyphs.disagrees = true;
        }
        if (glyphs.shaped) {
            const std::u32string named = text_of_units(units);
            if (auto usual = glyphs.shaped->usual_text(code)) {
                if (glyphs.shaped->was_shaped_from(code, named))
                    return false;
                units = utf16_of(*usual);
                return true;
            }
        }
        if (names_nothing(units)) {
            auto text = glyphs.font->text.find(static_cast<uint16_t>(code));
            if (text != glyphs.font->text.end()) {
                units = utf16_of(text->second);
                unify_units(units);
                return true;
            }
        }
    }
    return unify_units(units);
}

bool retarget(uint32_t code, std::vector<uint16_t>& units, FontOfCodes& glyphs)
{
    const bool changed = retarget_units(code, units, glyphs);
    if (glyphs.read_as) {
        if (auto glyph = glyph_of(code, glyphs))
            (*glyphs.read_as)[*glyph] = names_nothing(units) ? std::u32string() : text_of_units(units);
    }
    return changed;
}

std::optional<std::string> unify_bfchar(std::string_view body, bool& changed, FontOfCodes& glyphs)
{
    auto tokens = entries_of(body, 2);
    if (!tokens)
        return std::nullopt;
    std::string out = "\n";
    for (size_t i = 0; i < tokens->size(); i += 2) {
        const Token& source = (*tokens)[i];
        const Token& target = (*tokens)[i + 1];
        if (source.is_list || target.is_list)
            return std::nullopt;
        auto units = utf16_units(target.hex);
        auto code = code_of(source.hex);
        if (!units || !code)
            return std::nullopt;
        changed = retarget(*code, *units, glyphs) || changed;
        out += "<" + std::string(source.hex) + "> " + hex_of(*units) + "\n";
    }
    return out;
}

std::optional<std::string> unify_bfrange(std::string_view body, bool& changed, FontOfCodes& glyphs)
{
    auto tokens = entries_of(body, 3);
    if (!tokens)
        return std::nullopt;
    std::string out = "\n";
    for (size_t i = 0; i < tokens->size(); i += 3) {
        const Token& low = (*tokens)[i];
        const Token& high = (*tokens)[i + 1];
        const Token& target = (*tokens)[i + 2];
        if (low.is_list || high.is_list)
            return std::nullopt;
        std::string head = "<" + std::string(low.hex) + "> <" + std::string(high.hex) + "> ";
        auto from = code_of(low.hex);
        auto to = code_of(high.hex);
        if (!from || !to || *to < *from || *to - *from > 0xFFFF)
            return std::nullopt;
        // <low> <high> [<t0> <t1> ...]: a target for each code.
        if (target.is_list) {
            std::vector<std::vector<uint16_t>> targets;
            for (size_t n = 0; n < target.list.size(); ++n) {
                auto units = utf16_units(target.list[n]);
                if (!units)
                    return std::nullopt;
                changed = retarget(*from + static_cast<uint32_t>(n), *units, glyphs) || changed;
                targets.push_back(std::move(*units));
            }
            out += head + hex_list(targets) + "\n";
            continue;
        }
        // <low> <high> <first>: the codes map to first, first + 1, ... in their last unit.
        auto first = utf16_units(target.hex);
        if (!first || first->empty())
            return std::nullopt;
        std::vector<std::vector<uint16_t>> targets;
        bool any = false;
        for (uint32_t n = 0; n <= *to - *from; ++n) {
            std::vector<uint16_t> units = *first;
            units.back() = static_cast<uint16_t>(units.back() + n);
            any = retarget(*from + n, units, glyphs) || any;
            targets.push_back(std::move(units));
        }
        if (!any) {
            out += head + hex_of(*first) + "\n";
            continue;
        }
        changed = true;
        out += head + hex_list(targets) + "\n";
    }
    return out;
}

}  // namespace

std::string hex_of(const std::vector<uint16_t>& units)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (uint16_t unit : units) {
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(digits[(unit >> shift) & 0xF]);
    }
    return out + ">";
}

std::vector<uint16_t> utf16_of(const std::u32string& text)
{
    std::vector<uint16_t> units;
    for (char32_t c : text)
        push_utf16(units, c);
    return units;
}

char32_t unified_ideograph(char32_t code_point)
{
    if (code_point < first_radical || code_point > last_radical)
        return code_point;
    auto found = std::lower_bound(std::begin(radicals), std::end(radicals), code_point,
                                  [](const Radical& r, char32_t c) { return r.radical < c; });
    return found != std::end(radicals) && found->radical == code_point ? found->ideograph : code_point;
}

std::optional<std::string> unify_drawn_text_in_cmap(std::string_view cmap, const GlyphTexts* font, const ShapedGlyphs* shaped,
                                                    const GlyphsOfCodes* glyph_of_code, ReadAs* read_as)
{
    std::string out;
    bool changed = false;
    FontOfCodes glyphs{font, font ? shaped : nullptr, glyph_of_code, false, font ? read_as : nullptr};
    size_t at = 0;
    while (true) {
        size_t char_start = cmap.find("beginbfchar", at);
        size_t range_start = cmap.find("beginbfrange", at);
        size_t start = std::min(char_start, range_start);
        if (start == std::string_view::npos)
            break;
        bool is_range = start == range_start;
        std::string_view begin_word = is_range ? "beginbfrange" : "beginbfchar";
        std::string_view end_word = is_range ? "endbfrange" : "endbfchar";
        size_t body_start = start + begin_word.size();
        size_t end = cmap.find(end_word, body_start);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view body = cmap.substr(body_start, end - body_start);
        auto rewritten = is_range ? unify_bfrange(body, changed, glyphs) : unify_bfchar(body, changed, glyphs);
        if (!rewritten)
            return std::nullopt;
        if (glyphs.disagrees) {
            if (read_as)
                read_as->clear();
            return unify_drawn_text_in_cmap(cmap);
        }
        out.append(cmap.substr(at, body_start - at));
        out += *rewritten;
        at = end;
    }
    if (!changed)
        return std::nullopt;
    out.append(cmap.substr(at));
    return out;
}

namespace {

// A font's PostScript name after the subset's tag ("ABCDEF+").
std::string without_subset_tag(std::string name)
{
    if (name.size() > 7 && name[6] == '+')
        name = name.substr(7);
    return name;
}

// The installed font a font of the PDF was drawn with, and the glyph id of each of its codes
// (none: the codes are the glyph ids). A composite TrueType-based font whose codes map to
// glyphs one to one names it as its base font; a Type 3 font of drawn glyphs (a colour font's)
// names it in its descriptor and each code's glyph by the name "g" and its id in hexadecimal.
struct DrawingFont {
    std::string name;
    std::optional<GlyphsOfCodes> glyph_of_code;
};

std::optional<DrawingFont> drawing_font(QPDFObjectHandle font)
{
    if (font.getKey("/Subtype").isNameAndEquals("/Type3")) {
        QPDFObjectHandle descriptor = font.getKey("/FontDescriptor");
        QPDFObjectHandle encoding = font.getKey("/Encoding");
        if (!descriptor.isDictionary() || !descriptor.getKey("/FontName").isName() || !encoding.isDictionary())
            return std::nullopt;
        QPDFObjectHandle differences = encoding.getKey("/Differences");
        if (!differences.isArray())
            return std::nullopt;
        GlyphsOfCodes glyphs;
        long long code = 0;
        for (QPDFObjectHandle item : differences.aitems()) {
            if (item.isInteger()) {
                code = item.getIntValue();
                continue;
            }
            if (!item.isName() || code < 0 || code > 0xFFFF)
                return std::nullopt;
            const std::string name = item.getName();
            if (name.size() < 3 || name.size() > 6 || name.compare(0, 2, "/g") != 0 ||
                name.find_first_not_of("0123456789ABCDEFabcdef", 2) != std::string::npos)
                return std::nullopt;
            glyphs[static_cast<uint32_t>(code++)] = static_cast<uint32_t>(std::stoul(name.substr(2), nullptr, 16));
        }
        return DrawingFont{without_subset_tag(descriptor.getKey("/FontName").getName().substr(1)), std::move(glyphs)};
    }
    if (!font.getKey("/Subtype").isNameAndEquals("/Type0"))
        return std::nullopt;
    QPDFObjectHandle descendants = font.getKey("/DescendantFonts");
    if (!descendants.isArray() || descendants.getArrayNItems() != 1)
        return std::nullopt;
    QPDFObjectHandle cid_font = descendants.getArrayItem(0);
    if (!cid_font.isDictionary() || !cid_font.getKey("/Subtype").isNameAndEquals("/CIDFontType2"))
        return std::nullopt;
    QPDFObjectHandle to_glyph = cid_font.getKey("/CIDToGIDMap");
    if (!to_glyph.isNull() && !to_glyph.isNameAndEquals("/Identity"))
        return std::nullopt;
    QPDFObjectHandle base = font.getKey("/BaseFont");
    if (!base.isName())
        return std::nullopt;
    return DrawingFont{without_subset_tag(base.getName().substr(1)), std::nullopt};
}

// An installed font a PDF was drawn with: the text of its glyphs, and what shaping the page's
// words with it made of them.
struct InstalledFont {
    GlyphTexts glyphs;
    std::optional<ShapedGlyphs> shaped;
};

// Fonts are read and the words shaped once per document, and only for a map that has glyphs
// without text or the page's words to shape.
class InstalledFonts {
public:
    explicit InstalledFonts(const std::vector<std::u32string>& words) : m_words(words) {}

    const InstalledFont* find(const std::string& name)
    {
        auto [it, added] = m_fonts.try_emplace(name);
        if (added) {
            if (auto face = installed_font_file(name)) {
                // Mapped, not read: of a collection of CJK faces (20 MB and more) only the
                // tables of one face are touched.
                if (GMappedFile* mapped = g_mapped_file_new(face->file.c_str(), FALSE, nullptr)) {
                    const std::string_view bytes(g_mapped_file_get_contents(mapped), g_mapped_file_get_length(mapped));
                    if (auto glyphs = glyph_texts_of_font(bytes, face->index)) {
                        it->second = InstalledFont{std::move(*glyphs), std::nullopt};
                        if (!m_words.empty())
                            it->second->shaped = shape_words(bytes, m_words, face->index);
                    }
                    g_mapped_file_unref(mapped);
                }
            }
        }
        return it->second ? &*it->second : nullptr;
    }

private:
    const std::vector<std::u32string>& m_words;
    std::map<std::string, std::optional<InstalledFont>> m_fonts;
};

// Whether the font's codes are read as drawing_font takes them: one byte each for a Type 3
// font, two (Identity-H, the glyph ids) for a composite one.
bool codes_are_whole(QPDFObjectHandle font)
{
    return font.getKey("/Subtype").isNameAndEquals("/Type3") || font.getKey("/Encoding").isNameAndEquals("/Identity-H");
}

bool has_glyphs_without_text(std::string_view cmap)
{
    return cmap.find("<0000>\n") != std::string_view::npos || cmap.find("<FFFD>") != std::string_view::npos ||
           cmap.find("<fffd>") != std::string_view::npos;
}

}  // namespace

size_t unify_drawn_text(QPDF& pdf, const std::vector<std::u32string>& words)
{
    size_t changed = 0;
    std::set<QPDFObjGen> seen;
    InstalledFonts fonts(words);
    // The fonts with syllables to mark in the pages' text, and how their codes name glyphs.
    struct Marked {
        DrawingFont font;
        std::map<std::vector<uint32_t>, std::u32string> syllables;
        ReadAs read_as;
    };
    std::map<QPDFObjGen, Marked> marked;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        try {
            if (!object.isDictionary() || !object.hasKey("/ToUnicode"))
                continue;
            QPDFObjectHandle map = object.getKey("/ToUnicode");
            if (!map.isStream() || !seen.insert(map.getObjGen()).second)
                continue;
            auto data = map.getStreamData(qpdf_dl_generalized);
            std::string_view text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            const InstalledFont* font = nullptr;
            std::optional<DrawingFont> drawing;
            if (!words.empty() || has_glyphs_without_text(text)) {
                if ((drawing = drawing_font(object)))
                    font = fonts.find(drawing->name);
            }
            ReadAs read_as;
            auto unified = font ? unify_drawn_text_in_cmap(text, &font->glyphs, font->shaped ? &*font->shaped : nullptr,
                                                           drawing->glyph_of_code ? &*drawing->glyph_of_code : nullptr, &read_as)
                                : unify_drawn_text_in_cmap(text);
            // The syllables a reader gets wrong from the rewritten map are marked in the pages.
            if (font && font->shaped && !font->shaped->syllables.empty() && !read_as.empty() && object.isIndirect() &&
                codes_are_whole(object)) {
                auto reordered = font->shaped->syllables_to_mark(read_as);
                if (!reordered.empty())
                    marked.emplace(object.getObjGen(), Marked{std::move(*drawing), std::move(reordered), std::move(read_as)});
            }
            if (!unified)
                continue;
            map.replaceStreamData(*unified, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
            ++changed;
        } catch (const std::exception&) {
            // a map that cannot be read stays as it is
        }
    }
    std::map<QPDFObjGen, SyllablesOfFont> to_mark;
    for (const auto& [font, marking] : marked) {
        const GlyphsOfCodes* glyphs = marking.font.glyph_of_code ? &*marking.font.glyph_of_code : nullptr;
        to_mark.emplace(font, SyllablesOfFont{&marking.syllables, glyphs ? 1u : 2u, glyphs, &marking.read_as});
    }
    return changed + mark_syllables(pdf, to_mark);
}

}  // namespace norva::exporting
