#include "export/actual_text.hpp"

#include "export/to_unicode.hpp"

#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <exception>
#include <optional>
#include <set>

namespace norva::exporting {

namespace {

using Token = QPDFTokenizer::Token;

// The longest syllable looked for: a syllable of a complex script is a handful of glyphs.
constexpr size_t longest_syllable = 16;


// One step of a text object: an operation kept as it was written, or one glyph shown.
struct Piece {
    std::string text;  // what is written for it
    bool is_glyph = false;
    // A glyph run does not continue across it: another font's text, marked content.
    bool separates = false;
    const SyllablesOfFont* font = nullptr;
    std::optional<uint32_t> glyph;
};

std::string hex_of_bytes(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xF]);
    }
    return out;
}

// A PDF text string of UTF-16BE with its byte order mark, in hexadecimal.
std::string utf16_text_string(const std::u32string& text)
{
    std::vector<uint16_t> units{0xFEFF};
    const auto rest = utf16_of(text);
    units.insert(units.end(), rest.begin(), rest.end());
    return hex_of(units);
}

// Reads a content stream token by token and writes it back, each text object as it was
// unless a run of its glyphs is a syllable to mark: that text object is written glyph by
// glyph, with a span around each word that holds one.
class ClusterMarker final : public QPDFObjectHandle::TokenFilter {
public:
    explicit ClusterMarker(std::map<std::string, const SyllablesOfFont*> fonts) : m_fonts(std::move(fonts)) {}

    void handleToken(const Token& token) override
    {
        const bool is_operator = token.getType() == QPDFTokenizer::tt_word;
        // A text object is held back until its end: it may be written anew.
        if (m_in_text)
            m_original.push_back(token);
        else if (!(is_operator && token.getValue() == "BT"))
            writeToken(token);
        if (is_operator)
            operation(token);
        else
            m_operands.push_back(token);
    }

    void handleEOF() override
    {
        // A text object left open is written as it was.
        if (m_in_text)
            write_original();
    }

    size_t spans() const { return m_spans; }

private:
    void operation(const Token& op)
    {
        const std::string& name = op.getValue();
        if (name == "q") {
            m_saved_fonts.push_back(m_font);
        } else if (name == "Q") {
            if (!m_saved_fonts.empty()) {
                m_font = m_saved_fonts.back();
                m_saved_fonts.pop_back();
            }
        } else if (name == "Tf") {
            m_font = nullptr;
            for (const Token& operand : m_operands) {
                if (operand.getType() == QPDFTokenizer::tt_name) {
                    auto found = m_fonts.find(operand.getValue());
                    if (found != m_fonts.end())
                        m_font = found->second;
                    break;
                }
            }
        }
        if (!m_in_text) {
            if (name == "BT") {
                m_in_text = true;
                m_original = {op};
                m_pieces.clear();
            }
            m_operands.clear();
            return;
        }
        if (name == "ET") {
            finish_text_object(op);
        } else if ((name == "Tj" || name == "TJ") && m_font && shown_as_glyphs(name == "TJ")) {
            // (the pieces are added)
        } else {
            Piece piece;
            for (const Token& operand : m_operands)
                piece.text += operand.getRawValue();
            piece.text += op.getRawValue();
            piece.separates = name == "Tj" || name == "TJ" || name == "'" || name == "\"" || name == "BMC" || name == "BDC" ||
                              name == "EMC" || name == "BI";
            m_pieces.push_back(std::move(piece));
        }
        m_operands.clear();
    }

    // The operands of a Tj or TJ as glyph pieces (and the TJ's adjustments as pieces of their
    // own); false, adding nothing, when the operands are not the operation's or a string's
    // length is not whole codes.
    bool shown_as_glyphs(bool array)
    {
        std::vector<Token> items;
        for (const Token& operand : m_operands) {
            if (operand.getType() != QPDFTokenizer::tt_space && operand.getType() != QPDFTokenizer::tt_comment)
                items.push_back(operand);
        }
        if (array) {
            if (items.size() < 2 || items.front().getType() != QPDFTokenizer::tt_array_open ||
                items.back().getType() != QPDFTokenizer::tt_array_close)
                return false;
            items = std::vector<Token>(items.begin() + 1, items.end() - 1);
        } else if (items.size() != 1) {
            return false;
        }
        const unsigned width = m_font->code_bytes;
        for (const Token& item : items) {
            const auto type = item.getType();
            const bool number = type == QPDFTokenizer::tt_integer || type == QPDFTokenizer::tt_real;
            if (!(type == QPDFTokenizer::tt_string && item.getValue().size() % width == 0) && !(array && number))
                return false;
        }
        for (const Token& item : items) {
            if (item.getType() != QPDFTokenizer::tt_string) {
                m_pieces.push_back(Piece{"\n[" + item.getRawValue() + "] TJ"});
                continue;
            }
            const std::string& codes = item.getValue();
            for (size_t at = 0; at < codes.size(); at += width) {
                const std::string_view code = std::string_view(codes).substr(at, width);
                Piece piece{"\n<" + hex_of_bytes(code) + "> Tj", true, false, m_font, std::nullopt};
                uint32_t value = 0;
                for (unsigned char byte : code)
                    value = value << 8 | byte;
                if (const GlyphsOfCodes* glyphs = m_font->glyph_of_code) {
                    if (auto found = glyphs->find(value); found != glyphs->end())
                        piece.glyph = found->second;
                } else {
                    piece.glyph = value;
                }
                m_pieces.push_back(std::move(piece));
            }
        }
        return true;
    }

    // The syllable whose glyphs start at the glyph piece `first`: the piece of its last glyph
    // and its text.
    std::optional<std::pair<size_t, const std::u32string*>> syllable_at(size_t first) const
    {
        const Piece& start = m_pieces[first];
        if (!start.glyph || !start.font)
            return std::nullopt;
        const auto& syllables = *start.font->syllables;
        std::vector<uint32_t> glyphs{*start.glyph};
        std::vector<size_t> ends{first};
        for (size_t i = first + 1; i < m_pieces.size() && glyphs.size() < longest_syllable; ++i) {
            const Piece& piece = m_pieces[i];
            if (piece.separates || (piece.is_glyph && (piece.font != start.font || !piece.glyph)))
                break;
            if (piece.is_glyph) {
                glyphs.push_back(*piece.glyph);
                ends.push_back(i);
            }
        }
        for (size_t length = glyphs.size(); length >= 2; --length) {
            auto found = syllables.find(std::vector<uint32_t>(glyphs.begin(), glyphs.begin() + static_cast<long>(length)));
            if (found != syllables.end())
                return std::pair{ends[length - 1], &found->second};
        }
        return std::nullopt;
    }

    // The text of a glyph piece as the font's map names it, if the map names it.
    std::optional<std::u32string> text_of(const Piece& piece) const
    {
        if (!piece.glyph || !piece.font->read_as)
            return std::nullopt;
        auto found = piece.font->read_as->find(*piece.glyph);
        if (found == piece.font->read_as->end())
            return std::nullopt;
        return found->second;
    }

    static bool is_space(const std::u32string& text)
    {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char32_t c) { return c == ' ' || c == 0xA0 || c == '\t'; });
    }

    // Spans over the text object's pieces: each word (a run of one font's glyphs up to a space
    // or another operation's text) that holds a syllable to mark gets one span naming the
    // word's text: its syllables' texts and its other glyphs' map texts. A reader takes a span
    // as one piece of text from its first glyph's start to its last glyph's end, so a mark drawn
    // back over its base, last in its syllable, ends no span short of the letter after it (a
    // space in the word); a word whose glyphs the map does not all name gets a span for each
    // syllable instead.
    std::map<size_t, std::pair<size_t, std::u32string>> spans_of_words() const
    {
        std::map<size_t, std::pair<size_t, std::u32string>> syllables;
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            if (!m_pieces[i].is_glyph)
                continue;
            if (auto syllable = syllable_at(i)) {
                syllables.emplace(i, std::pair{syllable->first, *syllable->second});
                i = syllable->first;
            }
        }
        std::map<size_t, std::pair<size_t, std::u32string>> spans;
        size_t i = 0;
        while (i < m_pieces.size()) {
            if (!m_pieces[i].is_glyph) {
                ++i;
                continue;
            }
            // The word from the glyph at i: its text, its last glyph, whether it has a syllable.
            const SyllablesOfFont* font = m_pieces[i].font;
            std::u32string text;
            bool named = true, marked = false;
            size_t last = i, next = i;
            for (size_t k = i; k < m_pieces.size();) {
                const Piece& piece = m_pieces[k];
                if (piece.separates || (piece.is_glyph && piece.font != font))
                    break;
                if (!piece.is_glyph) {
                    ++k;
                    continue;
                }
                auto syllable = syllables.find(k);
                std::optional<std::u32string> own = syllable != syllables.end() ? std::optional(syllable->second.second) : text_of(piece);
                if (own && is_space(*own))
                    break;
                named = named && own.has_value();
                marked = marked || syllable != syllables.end();
                text += own.value_or(U"");
                last = syllable != syllables.end() ? syllable->second.first : k;
                k = last + 1;
                next = k;
            }
            if (marked && named) {
                spans.emplace(i, std::pair{last, std::move(text)});
            } else if (marked) {
                for (auto s = syllables.lower_bound(i); s != syllables.end() && s->first <= last; ++s)
                    spans.insert(*s);
            }
            i = std::max(next, i + 1);
        }
        return spans;
    }

    void finish_text_object(const Token& end)
    {
        const auto spans = spans_of_words();
        if (spans.empty()) {
            write_original();
            return;
        }
        m_spans += spans.size();
        write(m_original.front().getRawValue());
        size_t open_until = m_pieces.size();
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            if (auto span = spans.find(i); span != spans.end()) {
                write("\n/Span <</ActualText " + utf16_text_string(span->second.second) + ">> BDC");
                open_until = span->second.first;
            }
            write(m_pieces[i].text);
            if (open_until == i) {
                write("\nEMC");
                open_until = m_pieces.size();
            }
        }
        for (const Token& operand : m_operands)
            writeToken(operand);
        writeToken(end);
        m_in_text = false;
        m_original.clear();
        m_pieces.clear();
    }

    void write_original()
    {
        for (const Token& token : m_original)
            writeToken(token);
        m_in_text = false;
        m_original.clear();
        m_pieces.clear();
    }

    std::map<std::string, const SyllablesOfFont*> m_fonts;
    const SyllablesOfFont* m_font = nullptr;
    std::vector<const SyllablesOfFont*> m_saved_fonts;
    std::vector<Token> m_operands;
    bool m_in_text = false;
    std::vector<Token> m_original;
    std::vector<Piece> m_pieces;
    size_t m_spans = 0;
};

// The fonts of a resource dictionary that have syllables to mark, by their resource names.
std::map<std::string, const SyllablesOfFont*> fonts_of(QPDFObjectHandle resources, const std::map<QPDFObjGen, SyllablesOfFont>& marked)
{
    std::map<std::string, const SyllablesOfFont*> found;
    if (!resources.isDictionary())
        return found;
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (!fonts.isDictionary())
        return found;
    for (const auto& [name, font] : fonts.ditems()) {
        auto known = marked.find(font.getObjGen());
        if (font.isIndirect() && known != marked.end() && known->second.syllables && !known->second.syllables->empty())
            found.emplace(name, &known->second);
    }
    return found;
}

// The stream's content with its words marked; nothing when none was found.
std::optional<std::string> marked_contents(QPDFPageObjectHelper contents, std::map<std::string, const SyllablesOfFont*> fonts)
{
    if (fonts.empty())
        return std::nullopt;
    std::string out;
    Pl_String sink("marked contents", nullptr, out);
    ClusterMarker marker(std::move(fonts));
    contents.filterContents(&marker, &sink);
    if (marker.spans() == 0)
        return std::nullopt;
    return out;
}

}  // namespace

size_t mark_syllables(QPDF& pdf, const std::map<QPDFObjGen, SyllablesOfFont>& fonts)
{
    if (fonts.empty())
        return 0;
    size_t changed = 0;
    std::set<QPDFObjGen> done;
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        try {
            QPDFObjectHandle page_resources = page.getAttribute("/Resources", false);
            if (auto marked = marked_contents(page, fonts_of(page_resources, fonts))) {
                page.getObjectHandle().replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, *marked));
                ++changed;
            }
            page.forEachFormXObject(true, [&](QPDFObjectHandle& form, QPDFObjectHandle&, const std::string&) {
                if (!done.insert(form.getObjGen()).second)
                    return;
                QPDFObjectHandle resources = form.getDict().getKey("/Resources");
                if (auto marked = marked_contents(QPDFPageObjectHelper(form), fonts_of(resources.isDictionary() ? resources : page_resources, fonts))) {
                    form.replaceStreamData(*marked, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
                    ++changed;
                }
            });
        } catch (const std::exception&) {
            // a page whose content cannot be read stays as it is
        }
    }
    return changed;
}

}  // namespace norva::exporting
