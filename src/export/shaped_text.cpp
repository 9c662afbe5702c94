/*
 * Tallies which text each glyph and each syllable of a page came from. words_of_page turns the
 * markup into distinct words, and shape_words hands them one by one to a Shaper, which cuts each
 * into runs the font can draw, shapes them and counts the results in one ShapedGlyphs. A word
 * counts once however often the page repeats it, so the counts weigh different words, not
 * occurrences. The queries on ShapedGlyphs only read those tables, so they are of use once the
 * shaping is done.
 */
#include "export/shaped_text.hpp"

#include <hb.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <unordered_set>

#include "files/text_decode.hpp"
#include "framework/address_text.hpp"

namespace norva::exporting {

namespace {

// The longest syllable kept, in glyphs: a syllable of a complex script is a handful.
constexpr unsigned longest_syllable = 16;

// ---- the page's text -----------------------------------------------------------------

// Where the element's end tag ("</script") starts, or the end of the page.
size_t end_tag_from(std::string_view html, size_t at, std::string_view end_tag)
{
    // Goes from one '<' to the next, so a comparison such as "a < b" inside a script is passed
    // over. The result is the position of the '<' itself, which leaves the end tag to be read as
    // an ordinary tag.
    for (size_t i = html.find('<', at); i != std::string_view::npos; i = html.find('<', i + 1)) {
        if (fw::starts_with_ascii_case(html.substr(i), end_tag))
            return i;
    }
    return html.size();
}

// A character reference at `at` ("&amp;", "&#1605;", "&#x645;"): its code point and length;
// nothing for text that is no reference the page's writer makes.
std::optional<std::pair<char32_t, size_t>> reference_at(std::string_view html, size_t at)
{
    const size_t end = html.find(';', at);
    // The distance limit keeps a bare ampersand in running text from pairing with a semicolon much
    // further on.
    if (end == std::string_view::npos || end - at > 12)
        return std::nullopt;
    const std::string_view name = html.substr(at + 1, end - at - 1);
    // The length counts both the '&' and the ';', so the caller lands just behind the reference:
    // "&amp;" gives the name "amp" and the length 5.
    const size_t length = end - at + 1;
    static constexpr std::pair<std::string_view, char32_t> named[] = {
        {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}, {"nbsp", 0xA0}};
    for (auto [word, c] : named) {
        if (name == word)
            return std::pair{c, length};
    }
    if (name.size() < 2 || name[0] != '#')
        return std::nullopt;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty())
        return std::nullopt;
    // Both notations meet in the same value: "645" in hexadecimal goes 6, 100, 1605, which is what
    // "1605" gives in decimal.
    uint32_t value = 0;
    for (char d : digits) {
        const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(d)) : std::isdigit(static_cast<unsigned char>(d));
        if (!ok)
            return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : std::tolower(d) - 'a' + 10);
    }
    // Unicode ends at 0x10FFFF. A number above it is no reference, and the caller then keeps the
    // ampersand as plain text.
    if (value > 0x10FFFF)
        return std::nullopt;
    return std::pair{static_cast<char32_t>(value), length};
}

bool is_space(char32_t c)
{
    // The last range stops at the zero-width space, 0x200B, on purpose: the joiners 0x200C and
    // 0x200D come right after it and have to stay inside their word, since they change how it is
    // shaped.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == 0xA0 || c == 0x3000 || (c >= 0x2000 && c <= 0x200B);
}

// ---- shaping -------------------------------------------------------------------------

// Characters that draw nothing of their own and join the run they stand in: joiners, variation
// selectors, direction marks, tag characters (of a flag's sequence).
bool is_joining_format(char32_t c)
{
    return c == 0x200C || c == 0x200D || c == 0x200E || c == 0x200F || c == 0x034F || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0xE0020 && c <= 0xE007F);
}

// HarfBuzz objects are reference counted, so each destroy call gives up one reference. A face
// keeps the blob it was made from alive by a reference of its own, and a font does so with its
// face.
struct HbDeleter {
    void operator()(hb_blob_t* p) const { hb_blob_destroy(p); }
    void operator()(hb_face_t* p) const { hb_face_destroy(p); }
    void operator()(hb_font_t* p) const { hb_font_destroy(p); }
    void operator()(hb_buffer_t* p) const { hb_buffer_destroy(p); }
    void operator()(hb_set_t* p) const { hb_set_destroy(p); }
};
template <typename T>
using HbPtr = std::unique_ptr<T, HbDeleter>;

// Shapes words with one font and adds what it finds to the tables it was given. It borrows the
// font and the tables, so both must outlive it, and it reuses one buffer for all runs.
class Shaper {
public:
    Shaper(hb_face_t* face, hb_font_t* font, ShapedGlyphs& out) : m_font(font), m_buffer(hb_buffer_create()), m_out(out)
    {
        // Collects the glyphs the font maps some character to directly. take_cluster needs them to
        // tell a glyph made only by shaping, such as a ligature, from one that already stands for
        // a character.
        HbPtr<hb_set_t> characters(hb_set_create());
        hb_face_collect_unicodes(face, characters.get());
        for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(characters.get(), &c);) {
            hb_codepoint_t glyph;
            if (hb_font_get_nominal_glyph(font, c, &glyph))
                m_character_glyphs.insert(glyph);
        }
    }

    bool has_glyph(char32_t c) const
    {
        hb_codepoint_t glyph;
        return hb_font_get_nominal_glyph(m_font, c, &glyph);
    }

    // Shapes each run of the word the font has glyphs for, as the engine shapes the text it
    // draws with one font.
    void shape_word(const std::u32string& word)
    {
        // A character the font lacks splits the word: with "abXc" and no glyph for X, "ab" and "c"
        // are shaped as two runs.
        size_t start = 0;
        while (start < word.size()) {
            size_t end = start;
            bool drawn = false;
            while (end < word.size() && (is_joining_format(word[end]) || has_glyph(word[end]))) {
                drawn = drawn || !is_joining_format(word[end]);
                ++end;
            }
            // A run of nothing but joiners or selectors draws nothing and is left out.
            if (drawn)
                shape_run(std::u32string_view(word).substr(start, end - start));
            // When the run is empty, the character at the start has no glyph; stepping over it
            // keeps the loop moving.
            start = end == start ? start + 1 : end;
        }
    }

private:
    void shape_run(std::u32string_view run)
    {
        hb_buffer_t* buffer = m_buffer.get();
        hb_buffer_clear_contents(buffer);
        // Each character's cluster value starts as its index in the run, which is why clusters can
        // be used as offsets into the text below.
        hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(run.data()), static_cast<int>(run.size()), 0,
                            static_cast<int>(run.size()));
        // The default level would merge a mark into its base's cluster from the start. This one
        // lets a mark keep its own cluster unless shaping joins them, while the values still run
        // in one direction.
        hb_buffer_set_cluster_level(buffer, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
        // Sets direction and script from the run's own characters; the direction is read back
        // after shaping.
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(m_font, buffer, nullptr, 0);
        const bool right_to_left = hb_buffer_get_direction(buffer) == HB_DIRECTION_RTL;
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);

        // A cluster's characters run from its value to the next larger one (the glyphs of a
        // right-to-left run come in drawing order, their clusters falling).
        std::vector<uint32_t> starts;
        for (unsigned i = 0; i < count; ++i)
            starts.push_back(infos[i].cluster);
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

        struct Cluster {
            unsigned first, end;  // its glyphs
            std::u32string text;
        };
        std::vector<Cluster> clusters;
        for (unsigned i = 0; i < count;) {
            unsigned j = i;
            while (j < count && infos[j].cluster == infos[i].cluster)
                ++j;
            const uint32_t from = infos[i].cluster;
            // Clusters 0, 0, 2, 3 in a run of four characters give the starts 0, 2, 3: the first
            // cluster covers characters 0 and 1, and the last ends at the run's size.
            const auto next = std::upper_bound(starts.begin(), starts.end(), from);
            const uint32_t to = next == starts.end() ? static_cast<uint32_t>(run.size()) : *next;
            if (from < to && to <= run.size()) {
                clusters.push_back({i, j, std::u32string(run.substr(from, to - from))});
                take_cluster(infos + i, j - i, clusters.back().text, right_to_left);
            }
            i = j;
        }

        // A syllable is a cluster with the clusters of the marks after it in the text: a vowel
        // sign shaped in halves keeps only its left half in its consonant's cluster (clusters
        // cannot go backwards), the rest is a cluster of its own that belongs with it. Its
        // glyphs are the clusters' glyphs, in drawing order; its text is kept as drawn.
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        // Puts the clusters in text order, so that marks follow their base. Their glyph ranges
        // still point into the drawing order.
        if (right_to_left)
            std::reverse(clusters.begin(), clusters.end());
        for (size_t c = 0; c < clusters.size();) {
            size_t d = c + 1;
            std::u32string text = clusters[c].text;
            unsigned first = clusters[c].first, end = clusters[c].end;
            // Taking front() is sound because only clusters with at least one character were kept.
            // The range grows both ways, as in a right-to-left run a mark's glyphs come before
            // those of its base.
            for (; d < clusters.size() && is_mark(clusters[d].text.front()); ++d) {
                text += clusters[d].text;
                first = std::min(first, clusters[d].first);
                end = std::max(end, clusters[d].end);
            }
            c = d;
            // A single glyph is already covered by the glyph texts. The index has moved on above,
            // so skipping here cannot repeat a syllable.
            if (end - first < 2 || end - first > longest_syllable)
                continue;
            std::vector<uint32_t> glyphs;
            bool drawn_over = false;
            for (unsigned k = first; k < end; ++k) {
                glyphs.push_back(infos[k].codepoint);
                drawn_over = drawn_over || positions[k].x_advance == 0;
            }
            if (right_to_left)
                std::reverse(text.begin(), text.end());
            // Has to come before the next statement, which moves the glyph list away.
            if (drawn_over)
                m_out.drawn_over.insert(glyphs);
            ++m_out.syllables[std::move(glyphs)][std::move(text)];
        }
    }

    bool is_mark(char32_t c) const
    {
        const auto category = hb_unicode_general_category(m_unicode, c);
        return category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
               category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK;
    }

    // Shares a cluster's text out among its glyphs. The text is taken by value because matched
    // characters are removed from it as they are given out.
    void take_cluster(const hb_glyph_info_t* glyphs, unsigned count, std::u32string text, bool right_to_left)
    {
        const auto drawn = [right_to_left](std::u32string part) {
            if (right_to_left)
                std::reverse(part.begin(), part.end());
            return part;
        };
        if (count == 1) {
            ++m_out.texts[glyphs[0].codepoint][drawn(std::move(text))];
            return;
        }

        // Glyphs that are the font's own glyph of one of the characters read as it; the first
        // glyph that is no character's own reads as the rest (a glyph of another character, as
        // the first half of a split vowel sign, keeps that character).
        std::vector<bool> own(count, false);
        // With the text "ab" and two glyphs, the first being the font's own for 'a', that glyph
        // gets "a" and the text shrinks to "b", left for the second loop. Erasing the character
        // keeps a second glyph from claiming it again.
        for (unsigned k = 0; k < count; ++k) {
            for (size_t c = 0; c < text.size(); ++c) {
                hb_codepoint_t glyph;
                if (hb_font_get_nominal_glyph(m_font, text[c], &glyph) && glyph == glyphs[k].codepoint) {
                    ++m_out.texts[glyph][text.substr(c, 1)];
                    text.erase(c, 1);
                    own[k] = true;
                    break;
                }
            }
        }
        // If no glyph qualifies, the remaining characters are recorded for none of them; the
        // syllable table still holds the whole text.
        for (unsigned k = 0; k < count; ++k) {
            if (!own[k] && !text.empty() && m_character_glyphs.count(glyphs[k].codepoint) == 0) {
                ++m_out.texts[glyphs[k].codepoint][drawn(std::move(text))];
                return;
            }
        }
    }

    hb_font_t* m_font;
    // The default functions belong to HarfBuzz, so they are not released here.
    hb_unicode_funcs_t* m_unicode = hb_unicode_funcs_get_default();
    HbPtr<hb_buffer_t> m_buffer;
    ShapedGlyphs& m_out;
    std::unordered_set<hb_codepoint_t> m_character_glyphs;
};

}  // namespace

std::vector<std::u32string> words_of_page(std::string_view html)
{
    std::unordered_set<std::u32string> seen;
    std::vector<std::u32string> words;
    std::u32string word;
    // Ends the current word, keeping it only when it is new. Nothing happens on an empty word, so
    // repeated spaces and adjacent tags add none.
    auto end_word = [&] {
        if (!word.empty() && seen.insert(word).second)
            words.push_back(word);
        word.clear();
    };
    size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            // A comment does not end the word: "ab<!--x-->cd" gives "abcd". One that is never
            // closed takes the rest of the page.
            if (html.compare(i, 4, "<!--") == 0) {
                const size_t end = html.find("-->", i + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            // Each element's text is shaped on its own, as the engine draws it.
            end_word();
            const size_t end = html.find('>', i);
            if (end == std::string_view::npos)
                break;
            // Continues at the '<' of the end tag, which the next round skips like any other tag,
            // or at the page's end if there is none.
            if (fw::starts_with_ascii_case(html.substr(i), "<script"))
                i = end_tag_from(html, end, "</script");
            else if (fw::starts_with_ascii_case(html.substr(i), "<style"))
                i = end_tag_from(html, end, "</style");
            else
                i = end + 1;
            continue;
        }
        char32_t point;
        size_t length;
        if (c == '&') {
            auto reference = reference_at(html, i);
            // An ampersand that starts no reference stands for itself and takes one byte.
            std::tie(point, length) = reference ? *reference : std::pair<char32_t, size_t>{U'&', 1};
        } else {
            std::tie(point, length) = files::code_point_at(html, i);
        }
        i += length;
        // A zero code point is dropped without ending the word, so "a&#0;b" gives "ab".
        if (is_space(point))
            end_word();
        else if (point != 0)
            word.push_back(point);
    }
    // The text may end without a space or a tag after its last word.
    end_word();
    return words;
}

// With "f" and "fi" both counted twice, the answer is "f". If the lengths are equal too, the text
// that sorts first stays.
std::optional<std::u32string> ShapedGlyphs::usual_text(uint32_t glyph) const
{
    auto found = texts.find(glyph);
    if (found == texts.end() || found->second.empty())
        return std::nullopt;
    const std::pair<const std::u32string, size_t>* best = nullptr;
    for (const auto& entry : found->second) {
        if (!best || entry.second > best->second || (entry.second == best->second && entry.first.size() < best->first.size()))
            best = &entry;
    }
    return best->first;
}

// In a right-to-left run a text of several characters was stored in drawing order, so it must be
// asked for in that order.
bool ShapedGlyphs::was_shaped_from(uint32_t glyph, const std::u32string& text) const
{
    auto found = texts.find(glyph);
    return found != texts.end() && found->second.count(text) != 0;
}

std::map<std::vector<uint32_t>, std::u32string>
ShapedGlyphs::syllables_to_mark(const std::unordered_map<uint32_t, std::u32string>& read_as) const
{
    std::map<std::vector<uint32_t>, std::u32string> reordered;
    for (const auto& [glyphs, made_from] : syllables) {
        // Picks the highest count; on a tie the longer text compares as smaller, so the shorter
        // one wins, as in usual_text.
        const auto usual = std::max_element(made_from.begin(), made_from.end(), [](const auto& a, const auto& b) {
            return a.second < b.second || (a.second == b.second && a.first.size() > b.first.size());
        });
        std::u32string read;
        for (uint32_t glyph : glyphs) {
            if (auto text = read_as.find(glyph); text != read_as.end())
                read += text->second;
        }
        // If glyphs 7 and 3 read as "b" and "a" but the syllable's text is "ab", the reading "ba"
        // differs and the syllable is listed. One with a glyph of no advance is listed even when
        // the reading matches.
        if (read != usual->first || drawn_over.count(glyphs) != 0)
            reordered.emplace(glyphs, usual->first);
    }
    return reordered;
}

std::optional<ShapedGlyphs> shape_words(std::string_view font, const std::vector<std::u32string>& words, unsigned face_index)
{
    // The upper limit keeps the size within what the cast to unsigned below can hold.
    if (font.empty() || font.size() > 0x7FFFFFFF)
        return std::nullopt;
    // The blob points at the caller's bytes without copying them, so they must stay in place until
    // this function returns. The result holds only glyph ids and its own texts.
    HbPtr<hb_blob_t> blob(hb_blob_create(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
    HbPtr<hb_face_t> face(hb_face_create(blob.get(), face_index));
    // HarfBuzz answers unreadable data with an empty face, not with null, so the glyph count is
    // what tells.
    if (hb_face_get_glyph_count(face.get()) == 0)
        return std::nullopt;
    HbPtr<hb_font_t> shaping(hb_font_create(face.get()));
    ShapedGlyphs out;
    Shaper shaper(face.get(), shaping.get(), out);
    for (const auto& word : words)
        shaper.shape_word(word);
    return out;
}

}  // namespace norva::exporting
