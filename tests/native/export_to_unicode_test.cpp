// The radicals and ligatures of printed ToUnicode maps read back as the text they stand for.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "export/outline.hpp"
#include "export/to_unicode.hpp"
#include "pdf_checks.hpp"

namespace fs = std::filesystem;
using norva::exporting::add_pdf_outline;
using norva::exporting::glyph_texts_of_font;
using norva::exporting::GlyphTexts;
using norva::exporting::installed_font_file;
using norva::exporting::unified_ideograph;
using norva::exporting::unify_drawn_text_in_cmap;

namespace {

std::string cmap(const std::string& sections)
{
    return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n1 begincodespacerange\n<00> <FF>\n"
           "endcodespacerange\n" +
           sections + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

TEST(RadicalMaps, MapsRadicalsOfBothBlocksToTheirIdeographs)
{
    struct Case {
        char32_t radical, ideograph;
    } cases[] = {
        {0x2F00, 0x4E00},   // ⼀ 一
        {0x2F24, 0x5927},   // ⼤ 大
        {0x2F26, 0x5B50},   // ⼦ 子
        {0x2F08, 0x4EBA},   // ⼈ 人
        {0x2FD5, 0x9FA0},   // the last Kangxi radical
        {0x2E8C, 0x5C0F},   // a supplement radical with an equivalent
        {0x2E87, 0x20628},  // one beyond the BMP
        {0x2F3E, 0x6237},   // ⼾ shares its glyph with 户 in the font a zh-CN page uses, not with 戶
        {0x2E9A, 0x2E9A},   // an unassigned code point in the block
        {0x2E80, 0x2E80},   // a radical without an equivalent ideograph
        {0x4E00, 0x4E00},   // an ideograph itself
        {0x41, 0x41},
    };
    for (auto [radical, ideograph] : cases)
        EXPECT_EQ(unified_ideograph(radical), ideograph) << std::hex << static_cast<uint32_t>(radical);
}

TEST(RadicalMaps, RewritesCharacterTargetsRangesAndArrays)
{
    struct Case {
        const char* name;
        std::string sections;
        std::optional<std::string> expected;
    } cases[] = {
        {"character targets", "3 beginbfchar\n<01> <2F00>\n<02> <0041>\n<03><2F24 2F26>\nendbfchar\n",
         "3 beginbfchar\n<01> <4E00>\n<02> <0041>\n<03> <59275B50>\nendbfchar\n"},
        {"a range that runs into the radicals is written out",
         "1 beginbfrange\n<10> <12> <2EFF>\nendbfrange\n",
         "1 beginbfrange\n<10> <12> [<2EFF> <4E00> <4E28>]\nendbfrange\n"},
        {"a range beside them stays", "2 beginbfrange\n<10> <12> <4E00>\n<20> <21> [<2F00> <0042>]\nendbfrange\n",
         "2 beginbfrange\n<10> <12> <4E00>\n<20> <21> [<4E00> <0042>]\nendbfrange\n"},
        {"a radical beyond the BMP becomes a surrogate pair", "1 beginbfchar\n<05> <2E87>\nendbfchar\n",
         "1 beginbfchar\n<05> <D841DE28>\nendbfchar\n"},
        {"ligatures become their letters", "2 beginbfchar\n<01> <FB01>\n<02> <FB03>\nendbfchar\n",
         "2 beginbfchar\n<01> <00660069>\n<02> <006600660069>\nendbfchar\n"},
        {"a range over the ligatures is written out", "1 beginbfrange\n<10> <12> <FAFF>\nendbfrange\n",
         "1 beginbfrange\n<10> <12> [<FAFF> <00660066> <00660069>]\nendbfrange\n"},
        {"Arabic presentation forms become their letters, a lam-alef both of them",
         "5 beginbfchar\n<01> <FEE3>\n<02> <FEAE>\n<03> <FEFB>\n<04> <FDF2>\n<05> <FB1F>\nendbfchar\n",
         "5 beginbfchar\n<01> <0645>\n<02> <0631>\n<03> <06440627>\n<04> <0627064406440647>\n<05> <05F205B7>\nendbfchar\n"},
        {"a range over the presentation forms is written out", "1 beginbfrange\n<10> <12> <FE8D>\nendbfrange\n",
         "1 beginbfrange\n<10> <12> [<0627> <0627> <0628>]\nendbfrange\n"},
        {"an unassigned presentation form stays", "2 beginbfchar\n<01> <FEFE>\n<02> <FEFF>\nendbfchar\n", std::nullopt},
        {"no radical at all", "2 beginbfchar\n<01> <4E00>\n<02> <0041>\nendbfchar\n", std::nullopt},
        {"an unreadable section", "1 beginbfchar\n<01> 2F00\nendbfchar\n", std::nullopt},
        {"an unfinished section", "1 beginbfchar\n<01> <2F00>\n", std::nullopt},
    };
    for (const auto& c : cases) {
        auto out = unify_drawn_text_in_cmap(cmap(c.sections));
        if (!c.expected)
            EXPECT_FALSE(out) << c.name;
        else
            EXPECT_EQ(out, cmap(*c.expected)) << c.name;
    }
}


// A font whose glyph 7 is "a", 8 "b" and 9 the conjunct "ab" made from them.
GlyphTexts made_font()
{
    GlyphTexts font;
    font.text = {{7, U"a"}, {8, U"b"}, {9, U"ab"}};
    font.glyph = {{U'a', 7}, {U'b', 8}};
    return font;
}

TEST(GlyphText, GlyphsWithoutTextGetTheTextOfTheirGlyphFromTheFontTheyWereDrawnWith)
{
    const GlyphTexts font = made_font();
    struct Case {
        const char* name;
        std::string sections;
        std::optional<std::string> expected;
    } cases[] = {
        {"no text and the replacement character are filled", "4 beginbfchar\n<0007> <0061>\n<0009> <0000>\n<0008> <FFFD>\n<000A> <0000>\nendbfchar\n",
         "4 beginbfchar\n<0007> <0061>\n<0009> <00610062>\n<0008> <0062>\n<000A> <0000>\nendbfchar\n"},
        {"a glyph the font does not name stays without text", "1 beginbfchar\n<000A> <0000>\nendbfchar\n", std::nullopt},
        // Glyph 8 is "b" in the font: codes that call it "a" are not the font's glyph ids.
        {"a map that disagrees with the font does not use it", "2 beginbfchar\n<0008> <0061>\n<0009> <0000>\nendbfchar\n", std::nullopt},
        {"radicals are still mapped when the font disagrees", "3 beginbfchar\n<0008> <0061>\n<000B> <2F00>\n<0009> <0000>\nendbfchar\n",
         "3 beginbfchar\n<0008> <0061>\n<000B> <4E00>\n<0009> <0000>\nendbfchar\n"},
        {"a character the font does not map says nothing about the codes", "2 beginbfchar\n<000B> <FB01>\n<0009> <0000>\nendbfchar\n",
         "2 beginbfchar\n<000B> <00660069>\n<0009> <00610062>\nendbfchar\n"},
    };
    for (const auto& c : cases) {
        auto out = unify_drawn_text_in_cmap(cmap(c.sections), &font);
        if (!c.expected)
            EXPECT_FALSE(out) << c.name;
        else
            EXPECT_EQ(out, cmap(*c.expected)) << c.name;
    }
    // Without the font nothing is filled.
    EXPECT_FALSE(unify_drawn_text_in_cmap(cmap("1 beginbfchar\n<0009> <0000>\nendbfchar\n")));
}

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(GlyphText, AnInstalledFontNamesItsConjunctsAndLigaturesByTheirCharacters)
{
    auto bengali = installed_font_file("Lohit-Bengali");
    ASSERT_TRUE(bengali) << "the Bengali font is installed with the tools' packages";
    EXPECT_EQ(bengali->index, 0u);
    const std::string bytes = file_bytes(bengali->file);
    auto font = glyph_texts_of_font(bytes);
    ASSERT_TRUE(font);
    // ক্ষ, স্ব and ষ্ট are drawn by glyphs of their own, which the character map does not name.
    for (std::u32string conjunct : {U"\u0995\u09CD\u09B7", U"\u09B8\u09CD\u09AC", U"\u09B7\u09CD\u099F"}) {
        bool found = false;
        for (const auto& [glyph, text] : font->text)
            found = found || text == conjunct;
        EXPECT_TRUE(found) << static_cast<uint32_t>(conjunct[0]) << " " << static_cast<uint32_t>(conjunct[2]);
    }
    ASSERT_EQ(font->glyph.count(U'\u0995'), 1u);
    EXPECT_EQ(font->text.at(font->glyph.at(U'\u0995')), U"\u0995");
    // Cut or damaged bytes give no glyphs or fewer, and are never read beyond their end.
    EXPECT_FALSE(glyph_texts_of_font(""));
    EXPECT_FALSE(glyph_texts_of_font("not a font at all"));
    for (size_t size : {size_t{12}, size_t{200}, bytes.size() / 2, bytes.size() - 1}) {
        auto cut = glyph_texts_of_font(std::string_view(bytes).substr(0, size));
        EXPECT_TRUE(!cut || cut->text.size() <= font->text.size()) << size;
    }
    EXPECT_FALSE(installed_font_file("No-Such-Font-Anywhere"));
}

TEST(GlyphText, AFaceOfACollectionIsReadAsItself)
{
    // The simplified and the traditional Chinese faces of one collection draw 骨 with glyphs
    // of their own: each face is read from its own table directory, not the first one's.
    auto simplified = installed_font_file("NotoSansCJKsc-Regular");
    auto traditional = installed_font_file("NotoSansCJKtc-Regular");
    ASSERT_TRUE(simplified && traditional) << "the CJK fonts are installed with the tools' packages";
    ASSERT_EQ(simplified->file, traditional->file);
    ASSERT_NE(simplified->index, traditional->index);
    ASSERT_NE(simplified->index, 0u);
    const std::string bytes = file_bytes(simplified->file);
    auto sc = glyph_texts_of_font(bytes, simplified->index);
    auto tc = glyph_texts_of_font(bytes, traditional->index);
    ASSERT_TRUE(sc && tc);
    ASSERT_EQ(sc->glyph.count(U'骨'), 1u);
    ASSERT_EQ(tc->glyph.count(U'骨'), 1u);
    EXPECT_NE(sc->glyph.at(U'骨'), tc->glyph.at(U'骨'));
    // (The glyph's lowest character is the radical ⻣, which stands for 骨.)
    const std::u32string text = sc->text.at(sc->glyph.at(U'骨'));
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(norva::exporting::unified_ideograph(text[0]), U'骨');
    // A face past the collection's last, or of a single font past its first, is none.
    EXPECT_FALSE(glyph_texts_of_font(bytes, 1000));
    EXPECT_FALSE(glyph_texts_of_font(file_bytes(installed_font_file("DejaVuSans")->file), 1));
    // A cut header reads nothing beyond its end.
    EXPECT_FALSE(glyph_texts_of_font(std::string_view(bytes).substr(0, 14), simplified->index));
}

// A one-page PDF that shows "ABC" in a standard font whose ToUnicode map names two radicals.
void make_radical_pdf(const std::string& path)
{
    QPDF doc;
    doc.emptyPDF();
    QPDFObjectHandle map = QPDFObjectHandle::newStream(
        &doc, cmap("3 beginbfchar\n<41> <2F00>\n<42> <2F24>\n<43> <4E2D>\nendbfchar\n"));
    QPDFObjectHandle font = doc.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    font.replaceKey("/ToUnicode", map);
    norva::test::add_page_showing(doc, font, "BT /F1 24 Tf 72 700 Td (ABC) Tj ET");
    QPDFWriter writer(doc, path.c_str());
    writer.write();
}

std::string text_of(const std::string& pdf)
{
    auto out = norva::test::run_command("pdftotext -q '" + pdf + "' -");
    EXPECT_EQ(out.status, 0) << out.output;
    std::string text = out.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\f'))
        text.pop_back();
    return text;
}

TEST(RadicalMaps, TheWrittenPdfReadsAsIdeographsWithAndWithoutBookmarks)
{
    fs::path dir = fs::temp_directory_path() / ("norva-radicals-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* outline : {"[]", R"([{"title":"标题","level":1,"page":1}])"}) {
        const std::string pdf = (dir / "a.pdf").string();
        make_radical_pdf(pdf);
        ASSERT_EQ(text_of(pdf), "⼀⼤中");
        ASSERT_TRUE(add_pdf_outline(pdf, outline)) << outline;
        EXPECT_EQ(text_of(pdf), "一大中") << outline;
        EXPECT_EQ(norva::test::run_command("qpdf --check '" + pdf + "'").status, 0);
        EXPECT_FALSE(fs::exists(pdf + ".tmp"));
    }
    fs::remove_all(dir);
}

}  // namespace

TEST(GlyphText, GlyphsOfAFaceInACollectionReadAsThePageWordsShapedWithIt)
{
    // The engine draws CJK text from a face of a collection as a Type 3 font of drawn glyphs
    // named by their ids; its map names 骨 by nothing and 户 by the radical that shares its glyph.
    auto face = installed_font_file("NotoSansCJKsc-Regular");
    ASSERT_TRUE(face) << "the CJK fonts are installed with the tools' packages";
    auto font = glyph_texts_of_font(file_bytes(face->file), face->index);
    ASSERT_TRUE(font);
    const uint16_t bone = font->glyph.at(U'骨');
    const uint16_t door = font->glyph.at(U'户');
    char differences[64];
    std::snprintf(differences, sizeof differences, "[1 /g%x /g%x]", bone, door);
    QPDF doc;
    doc.emptyPDF();
    QPDFObjectHandle type3 = doc.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << >> "
        "/FirstChar 1 /LastChar 2 /Encoding << /Type /Encoding /Differences " + std::string(differences) + " >> "
        "/FontDescriptor << /Type /FontDescriptor /FontName /BAAAAA+NotoSansCJKsc-Regular /Flags 4 >> >>"));
    type3.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(
        &doc, "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n1 begincodespacerange\n<00> <FF>\n"
              "endcodespacerange\n2 beginbfchar\n<01> <0000>\n<02> <2F3E>\nendbfchar\nendcmap\n"
              "CMapName currentdict /CMap defineresource pop\nend\nend\n"));
    norva::test::add_page_showing(doc, type3, "BT /F1 24 Tf 72 700 Td <0102> Tj ET");
    norva::exporting::unify_drawn_text(doc, {U"骨户"});
    auto data = type3.getKey("/ToUnicode").getStreamData(qpdf_dl_generalized);
    const std::string map(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    EXPECT_NE(map.find("<01> <9AA8>"), std::string::npos) << map;
    EXPECT_NE(map.find("<02> <6237>"), std::string::npos) << map;
}
