// Glyphs of a printed page read back as the characters they were shaped from: the page's words
// shaped again with the installed fonts name conjuncts, ligatures and contextual forms.
#include <gtest/gtest.h>

#include <hb.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "export/glyph_text.hpp"
#include "export/shaped_text.hpp"
#include "export/to_unicode.hpp"
#include "files/text_decode.hpp"
#include "pdf_checks.hpp"

using norva::exporting::glyph_texts_of_font;
using norva::exporting::GlyphTexts;
using norva::exporting::installed_font_file;
using norva::exporting::shape_words;
using norva::exporting::ShapedGlyphs;
using norva::exporting::unify_drawn_text_in_cmap;
using norva::exporting::words_of_page;

namespace {

std::string font_bytes(const std::string& postscript_name)
{
    auto face = installed_font_file(postscript_name);
    if (!face)
        return {};
    std::ifstream in(face->file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::u32string u32(const std::string& utf8) { return norva::files::code_points(utf8); }

std::string utf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text)
        norva::files::append_utf8(out, c);
    return out;
}

// The glyphs a word is drawn with, in drawing order, and whether it runs right to left.
struct Drawn {
    std::vector<uint32_t> glyphs;
    bool right_to_left = false;
};

Drawn draw(const std::string& font, const std::u32string& word)
{
    hb_blob_t* blob = hb_blob_create(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* shaping = hb_font_create(face);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(word.data()), static_cast<int>(word.size()), 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(shaping, buffer, nullptr, 0);
    Drawn drawn;
    drawn.right_to_left = hb_buffer_get_direction(buffer) == HB_DIRECTION_RTL;
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    for (unsigned i = 0; i < count; ++i)
        drawn.glyphs.push_back(infos[i].codepoint);
    hb_buffer_destroy(buffer);
    hb_font_destroy(shaping);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return drawn;
}

// The ToUnicode map a PDF writer that names glyphs through the character map alone writes:
// each glyph by the lowest character whose glyph it is, or by nothing.
std::string writer_map(const std::vector<uint32_t>& glyphs, const GlyphTexts& font)
{
    std::map<uint32_t, char32_t> named;
    for (auto [c, glyph] : font.glyph) {
        auto [it, added] = named.try_emplace(glyph, c);
        if (!added && c < it->second)
            it->second = c;
    }
    std::string entries;
    size_t count = 0;
    std::map<uint32_t, bool> done;
    for (uint32_t glyph : glyphs) {
        if (done[glyph])
            continue;
        done[glyph] = true;
        ++count;
        char line[64];
        auto it = named.find(glyph);
        const char32_t c = it == named.end() ? 0 : it->second;
        if (c > 0xFFFF)
            std::snprintf(line, sizeof line, "<%04X> <%04X%04X>\n", glyph, 0xD800 + ((c - 0x10000) >> 10), 0xDC00 + ((c - 0x10000) & 0x3FF));
        else
            std::snprintf(line, sizeof line, "<%04X> <%04X>\n", glyph, static_cast<unsigned>(c));
        entries += line;
    }
    return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n1 begincodespacerange\n<0000> <FFFF>\n"
           "endcodespacerange\n" + std::to_string(count) + " beginbfchar\n" + entries +
           "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// Each code's text in a map's bfchar section.
std::map<uint32_t, std::u32string> texts_of(const std::string& cmap)
{
    std::map<uint32_t, std::u32string> texts;
    const size_t begin = cmap.find("beginbfchar");
    std::istringstream lines(cmap.substr(begin + 11, cmap.find("endbfchar") - begin - 11));
    std::string source, target;
    while (lines >> source >> target) {
        std::u32string text;
        const std::string hex = target.substr(1, target.size() - 2);
        for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
            char32_t unit = std::stoul(hex.substr(i, 4), nullptr, 16);
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 8 <= hex.size()) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (std::stoul(hex.substr(i + 4, 4), nullptr, 16) - 0xDC00);
                i += 4;
            }
            if (unit != 0)
                text.push_back(unit);
        }
        texts[std::stoul(source.substr(1, source.size() - 2), nullptr, 16)] = text;
    }
    return texts;
}

// The text a PDF reader gets from the word as the engine draws it: each glyph's text in the
// order drawn, a right-to-left word's turned around as a whole.
std::u32string read_back(const std::string& font_data, const std::u32string& word, const std::vector<std::u32string>& page_words,
                         bool shaped)
{
    auto font = glyph_texts_of_font(font_data);
    EXPECT_TRUE(font);
    if (!font)
        return {};
    auto shaping = shape_words(font_data, page_words);
    EXPECT_TRUE(shaping);
    Drawn drawn = draw(font_data, word);
    const std::string before = writer_map(drawn.glyphs, *font);
    auto after = unify_drawn_text_in_cmap(before, &*font, shaped ? &*shaping : nullptr);
    auto texts = texts_of(after ? *after : before);
    std::u32string text;
    for (uint32_t glyph : drawn.glyphs)
        text += texts[glyph];
    if (drawn.right_to_left)
        std::reverse(text.begin(), text.end());
    return text;
}

TEST(ShapedText, ConjunctsLigaturesAndContextualFormsReadAsTheirWords)
{
    struct Case {
        const char* font;
        std::vector<std::string> words;
    } cases[] = {
        {"Lohit-Bengali", {"ক্ষমা", "স্বপ্ন", "কৃষ্ণ", "রাষ্ট্র", "বাংলা"}},
        {"Lohit-Devanagari", {"श्री", "द्वार", "क्षत्र", "प्रश्न", "हृदय"}},
        {"DejaVuSans", {"مرحبا", "العربية", "فارسی", "لا", "بالعالم", "office", "affine"}},
        {"Garuda", {"สวัสดีครับ", "ภาษาไทย"}},
    };
    for (const auto& c : cases) {
        const std::string data = font_bytes(c.font);
        ASSERT_FALSE(data.empty()) << c.font << " is installed with the tools' packages";
        std::vector<std::u32string> page;
        for (const auto& word : c.words)
            page.push_back(u32(word));
        for (const auto& word : c.words)
            EXPECT_EQ(utf8(read_back(data, u32(word), page, true)), word) << c.font;
    }
}

TEST(ShapedText, ShapingNamesWhatTheFontsTablesAloneGetWrong)
{
    // Without the page's words the conjunct ् र of श्री reads from the font's substitutions in
    // the order they were applied; the vowel sign ি before its consonant stays where it is drawn.
    const std::string data = font_bytes("Lohit-Devanagari");
    ASSERT_FALSE(data.empty());
    const std::vector<std::u32string> page{u32("श्री"), u32("क्षत्र")};
    for (const auto& word : page) {
        EXPECT_EQ(read_back(data, word, page, true), word);
        EXPECT_NE(read_back(data, word, page, false), word);
    }
    // A vowel sign drawn in two halves around its consonant (কো: ে, ক, া) reads as its halves'
    // characters where they stand: neither half takes the whole sign, no character is doubled.
    const std::string bengali = font_bytes("Lohit-Bengali");
    const std::vector<std::u32string> split{u32("কো"), u32("কে"), u32("কা")};
    EXPECT_EQ(utf8(read_back(bengali, split[0], split, true)), "েকা");
    EXPECT_EQ(utf8(read_back(bengali, split[1], split, true)), "েক");
}

TEST(ShapedText, NotAFontShapesNothing)
{
    EXPECT_FALSE(shape_words("", {U"a"}));
    EXPECT_FALSE(shape_words("not a font at all", {U"a"}));
    const std::string data = font_bytes("DejaVuSans");
    for (size_t size : {size_t{12}, size_t{400}, data.size() / 2}) {
        // Cut bytes shape what they can, never reading past their end.
        auto cut = shape_words(std::string_view(data).substr(0, size), {U"office", U"مرحبا"});
        EXPECT_TRUE(!cut || cut->texts.size() < 40) << size;
    }
}

TEST(ShapedText, ThePageWordsAreItsTextOutsideTagsScriptsAndStyles)
{
    struct Case {
        const char* name;
        std::string html;
        std::vector<std::string> words;
    } cases[] = {
        {"words of text split at white space, each once", "<p>ক্ষমা a  b\n<b>a</b></p>", {"ক্ষমা", "a", "b"}},
        {"a tag ends a word", "<p>ab<span>cd</span>ef</p>", {"ab", "cd", "ef"}},
        {"scripts, styles and comments are not text", "<style>p{x:y}</style><SCRIPT>var q=1;</SCRIPT>w<!-- c d -->v<script>", {"wv"}},
        {"references are decoded", "&amp;&lt;&#1605;&#x645;&nbsp;x&unknown; &#;", {"&<مم", "x&unknown;", "&#;"}},
        {"attributes are not text", "<img alt=\"lost\" src=\"data:a b\">kept", {"kept"}},
        {"an unfinished tag ends the text", "text<p class=\"x", {"text"}},
        {"invalid bytes are left out", "a\xff\xc3z", {"az"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& word : words_of_page(c.html))
            got.push_back(utf8(word));
        EXPECT_EQ(got, c.words) << c.name;
    }
}

// The ToUnicode map of a Type 3 font of drawn glyphs from the installed colour emoji font, as
// the engine writes one (each code's glyph named "g" and its id in hexadecimal, the glyphs of
// character sequences named by nothing or by a private character of the font: a family, a
// flag), once the document's maps are rewritten with the page's `words`.
std::string emoji_map_after_unify(const std::vector<std::u32string>& words, const std::string& font_name)
{
    const std::string font = font_bytes("NotoColorEmoji");
    EXPECT_FALSE(font.empty()) << "the colour emoji font is installed with the tools' packages";
    const auto glyph_of = [&](const std::u32string& word) { return draw(font, word).glyphs; };
    const auto family = glyph_of(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
    const auto flag = glyph_of(U"\U0001F1EF\U0001F1F5");
    const auto grin = glyph_of(U"\U0001F600");
    EXPECT_EQ(family.size() + flag.size() + grin.size(), 3u);
    char differences[128];
    std::snprintf(differences, sizeof differences, "[0 /g0 11 /g%x /g%X 64 /g%x]", family[0], flag[0], grin[0]);

    QPDF doc;
    doc.emptyPDF();
    QPDFObjectHandle map = QPDFObjectHandle::newStream(
        &doc, "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n1 begincodespacerange\n<00> <FF>\n"
              "endcodespacerange\n3 beginbfchar\n<0B> <0000>\n<0C> <DBB9DCE5>\n<40> <D83DDE00>\nendbfchar\nendcmap\n"
              "CMapName currentdict /CMap defineresource pop\nend\nend\n");
    QPDFObjectHandle type3 = doc.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
        "/FirstChar 0 /LastChar 64 /Encoding << /Type /Encoding /Differences " + std::string(differences) + " >> "
        "/FontDescriptor << /Type /FontDescriptor /FontName /" + font_name + " /Flags 4 >> >>"));
    type3.replaceKey("/ToUnicode", map);
    norva::test::add_page_showing(doc, type3, "BT /F1 24 Tf 72 700 Td <0B0C40> Tj ET");
    norva::exporting::unify_drawn_text(doc, words);
    auto data = type3.getKey("/ToUnicode").getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

TEST(ShapedText, ColourGlyphsOfCharacterSequencesReadAsTheirSequences)
{
    const std::vector<std::u32string> words{U"\U0001F468\u200D\U0001F469\u200D\U0001F467", U"\U0001F1EF\U0001F1F5", U"\U0001F600"};
    auto texts = texts_of(emoji_map_after_unify(words, "GAAAAA+NotoColorEmoji"));
    EXPECT_EQ(utf8(texts[0x0B]), "👨‍👩‍👧");
    EXPECT_EQ(utf8(texts[0x0C]), "🇯🇵");
    EXPECT_EQ(utf8(texts[0x40]), "😀");
    // A font that is not installed changes nothing.
    auto unknown = texts_of(emoji_map_after_unify(words, "GAAAAA+NoSuchFont"));
    EXPECT_EQ(unknown.at(0x0B), U"");
    EXPECT_EQ(unknown.at(0x0C), U"\U000FE4E5");
    EXPECT_EQ(unknown.at(0x40), U"\U0001F600");
}

}  // namespace

namespace {

// A PDF of one page as the engine prints one: the words drawn with the installed font
// `font_name` as a composite font of glyph ids, each word in a text object of its own and each
// glyph by a Tj of its own after a move to its place (or, with `arrays`, the
// whole word in one TJ with a kerning number in it); the ToUnicode map names each glyph by the
// lowest character whose glyph it is, or by nothing.
void write_drawn_words(const std::string& path, const std::string& font_name, const std::vector<std::u32string>& words, bool arrays)
{
    const std::string font = font_bytes(font_name);
    ASSERT_FALSE(font.empty()) << font_name << " is installed with the tools' packages";
    auto texts = glyph_texts_of_font(font);
    ASSERT_TRUE(texts);
    hb_blob_t* blob = hb_blob_create(font.data(), static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* shaping = hb_font_create(face);
    const double per_unit = 1000.0 / hb_face_get_upem(face);
    std::vector<uint32_t> all;
    std::map<uint32_t, long> widths;
    std::string content;
    double y = 800;
    for (const auto& word : words) {
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(word.data()), static_cast<int>(word.size()), 0, -1);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(shaping, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        char line[96];
        std::snprintf(line, sizeof line, "BT /F1 16 Tf 1 0 0 1 72 %.0f Tm", y -= 40);
        content += line;
        content += arrays ? " [" : "";
        // Each glyph at the pen plus its offset, as the engine places a mark over its base.
        double pen = 0, at = 0;
        for (unsigned i = 0; i < count; ++i) {
            const uint32_t glyph = infos[i].codepoint;
            all.push_back(glyph);
            widths[glyph] = std::lround(positions[i].x_advance * per_unit);
            if (arrays) {
                std::snprintf(line, sizeof line, "<%04X>%s", glyph, i == 1 ? " -1 " : "");
            } else {
                const double x = pen + positions[i].x_offset * per_unit * 16 / 1000;
                std::snprintf(line, sizeof line, " %.3f 0 Td <%04X> Tj", x - at, glyph);
                at = x;
                pen += positions[i].x_advance * per_unit * 16 / 1000;
            }
            content += line;
        }
        content += arrays ? "] TJ ET\n" : " ET\n";
        hb_buffer_destroy(buffer);
    }
    hb_font_destroy(shaping);
    hb_face_destroy(face);
    hb_blob_destroy(blob);

    std::string advances = "[";
    for (auto [glyph, width] : widths)
        advances += std::to_string(glyph) + " [" + std::to_string(width) + "] ";
    QPDF doc;
    doc.emptyPDF();
    QPDFObjectHandle cid = doc.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /BAAAAA+" + font_name +
        " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /CIDToGIDMap /Identity /W " + advances +
        "] /FontDescriptor << /Type /FontDescriptor /FontName /BAAAAA+" + font_name +
        " /Flags 4 /FontBBox [0 -300 1000 1000] /ItalicAngle 0 /Ascent 1000 /Descent -300 /CapHeight 700 /StemV 80 >> >>"));
    QPDFObjectHandle type0 = doc.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type0 /BaseFont /BAAAAA+" + font_name + " /Encoding /Identity-H >>"));
    type0.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{cid}));
    type0.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&doc, writer_map(all, *texts)));
    norva::test::add_page_showing(doc, type0, content);
    norva::exporting::unify_drawn_text(doc, words);
    QPDFWriter writer(doc, path.c_str());
    writer.write();
}

// The words pdftotext reads from the file, one a line.
std::vector<std::string> pdf_words(const std::string& path)
{
    auto out = norva::test::run_command("pdftotext -q '" + path + "' -");
    EXPECT_EQ(out.status, 0) << out.output;
    std::vector<std::string> words;
    std::istringstream lines(out.output);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\f'))
            line.pop_back();
        while (!line.empty() && line.front() == '\f')
            line.erase(0, 1);
        // (pdftotext sets a right-to-left line between embedding marks: U+202A, U+202B, U+202C)
        for (const char* mark : {"\u202A", "\u202B", "\u202C"}) {
            for (size_t at; (at = line.find(mark)) != std::string::npos;)
                line.erase(at, 3);
        }
        if (!line.empty())
            words.push_back(line);
    }
    return words;
}

TEST(ShapedText, WordsDrawnOutOfTheirCharactersOrderReadAsWrittenFromThePdf)
{
    // Vowel signs drawn before their consonant (ি, ো in two halves around it; ि), a reph drawn
    // after the consonant it stands before, conjuncts, marks drawn back over their base (ৃ, the
    // Arabic vowel marks), and lam-alef, one glyph of two letters in a right-to-left word; each
    // word reads whole, with no space inside.
    struct Case {
        const char* font;
        std::vector<std::string> words;
    } cases[] = {
        {"Lohit-Bengali", {"কিতাব", "কোন", "কর্ম", "ক্ষমা", "কৌশল", "র্কি", "কৃষ্ণ"}},
        {"Lohit-Devanagari", {"रामि", "किताब", "कर्म", "श्री", "क्षत्रिय", "र्कि"}},
        {"DejaVuSans", {"لا", "سلام", "مرحبا", "العَرَبِيَّة", "office"}},
    };
    // (a name of this process's own: the suite may run in several checkouts at once)
    const std::string folder = ::testing::TempDir() + "norva-drawn-" + std::to_string(::getpid());
    std::filesystem::create_directories(folder);
    for (const auto& c : cases) {
        std::vector<std::u32string> words;
        for (const auto& word : c.words)
            words.push_back(u32(word));
        for (bool arrays : {false, true}) {
            const std::string path = folder + "/drawn-" + c.font + (arrays ? "-arrays" : "") + ".pdf";
            write_drawn_words(path, c.font, words, arrays);
            EXPECT_EQ(pdf_words(path), c.words) << c.font << (arrays ? " in TJ arrays" : " a glyph a Tj");
        }
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
