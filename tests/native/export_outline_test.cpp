// The bookmark writer against real PDF files, checked with the qpdf command-line tool.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "export/outline.hpp"
#include "pdf_checks.hpp"
#include "temp_dir.hpp"
#include "framework/json.hpp"

namespace fs = std::filesystem;
using norva::Json;
using norva::exporting::add_pdf_outline;

namespace {

// Used to compare a PDF before and after a call, so it reads in binary mode and leaves each byte
// alone.
std::string read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A test prints a PDF with make_pdf, passes its path and the outline as JSON text to
// add_pdf_outline, then reads the file back through tree() or qpdf. Results are judged from the
// file on disk, not from anything the writer keeps in memory.
class OutlineWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name together give each test its own folder, even when several test
        // programs run at once.
        dir = fs::temp_directory_path() / ("norva-outline-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Only a path so far: the file exists once the test has called make_pdf.
        pdf = (dir / "a.pdf").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // A PDF of `pages` empty A4 pages; the catalog optionally opens with another page mode.
    void make_pdf(int pages, const char* page_mode = nullptr)
    {
        QPDF doc;
        doc.emptyPDF();
        // Each page becomes its own indirect object, so that outline entries can refer to it. The
        // `false` adds it after the existing pages, which keeps page numbers in loop order.
        for (int i = 0; i < pages; ++i)
            doc.addPage(doc.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>")),
                        false);
        if (page_mode)
            doc.getRoot().replaceKey("/PageMode", QPDFObjectHandle::newName(page_mode));
        QPDFWriter writer(doc, pdf.c_str());
        writer.write();
    }

    // The text form is title(page), with children in brackets: "a(1)[b(2)] c(3)" means b lies
    // under a, and c follows a.
    std::string tree() { return norva::test::outline_tree(pdf); }

    fs::path dir;
    std::string pdf;
};

Json item(const char* title, int level, int page) { return {{"title", title}, {"level", level}, {"page", page}}; }

TEST_F(OutlineWriter, NestsByLevelFromTheSmallestLevelPresent)
{
    // The smallest level present is the top: with levels 2, 3, 2 the first and last items are
    // roots. Levels 1, 3, 2 put both later items side by side under the first, as no empty step is
    // added for the gap. An item with no shallower one before it becomes a root, as the level 3
    // before level 1 does. Level 9 after level 6 becomes its sibling at depth six.
    struct Case {
        const char* name;
        Json items;
        const char* expected;
    } cases[] = {
        {"a jump back to the first level", {item("a", 2, 1), item("b", 3, 2), item("c", 2, 3)}, "a(1)[b(2)] c(3)"},
        {"a skipped level", {item("a", 1, 1), item("b", 3, 2), item("c", 2, 3)}, "a(1)[b(2) c(3)]"},
        {"a first heading below the base level", {item("a", 3, 1), item("b", 1, 2), item("c", 2, 3)},
         "a(1) b(2)[c(3)]"},
        {"pages outside the document", {item("zero", 1, 0), item("two", 1, 2), item("far", 1, 99)}, "two(2)"},
        {"depth capped at six",
         {item("1", 1, 1), item("2", 2, 1), item("3", 3, 1), item("4", 4, 2), item("5", 5, 2), item("6", 6, 3),
          item("9", 9, 3)},
         "1(1)[2(1)[3(1)[4(2)[5(2)[6(3) 9(3)]]]]]"},
    };
    for (const auto& c : cases) {
        // A new file for each case, since the previous one already carries an outline. Three pages
        // are what put 0 and 99 out of range.
        make_pdf(3);
        ASSERT_TRUE(add_pdf_outline(pdf, c.items.dump())) << c.name;
        EXPECT_EQ(tree(), c.expected) << c.name;
    }
}

TEST_F(OutlineWriter, WritesCountsLinksAndThePageModeAsTheOutlineFormatWants)
{
    make_pdf(3, "/UseNone");
    Json items = {item("one", 1, 1), item("two", 1, 2), item("two.a", 2, 2), item("two.a.i", 3, 3),
                  item("two.b", 2, 3), item("three", 1, 3)};
    ASSERT_TRUE(add_pdf_outline(pdf, items.dump()));
    EXPECT_EQ(tree(), "one(1) two(2)[two.a(2)[two.a.i(3)] two.b(3)] three(3)");

    QPDF doc;
    doc.processFile(pdf.c_str());
    QPDFObjectHandle root = doc.getRoot();
    EXPECT_EQ(root.getKey("/PageMode").getName(), "/UseOutlines");
    QPDFObjectHandle outlines = root.getKey("/Outlines");
    // The count covers the open items at all depths, not just the three at the top.
    EXPECT_EQ(outlines.getKey("/Count").getIntValue(), 6);
    QPDFObjectHandle one = outlines.getKey("/First");
    QPDFObjectHandle two = one.getKey("/Next");
    QPDFObjectHandle three = outlines.getKey("/Last");
    EXPECT_TRUE(one.getKey("/Prev").isNull());
    EXPECT_TRUE(three.getKey("/Next").isNull());
    // Object numbers are compared, so the link must lead to the very same object and not to an
    // equal copy.
    EXPECT_EQ(three.getKey("/Prev").getObjGen(), two.getObjGen());
    // two.a, two.a.i and two.b make three; two.a itself counts only two.a.i.
    EXPECT_EQ(two.getKey("/Count").getIntValue(), 3);
    EXPECT_EQ(two.getKey("/First").getKey("/Count").getIntValue(), 1);
    EXPECT_EQ(two.getKey("/First").getKey("/Parent").getObjGen(), two.getObjGen());
    EXPECT_EQ(one.getKey("/Parent").getObjGen(), outlines.getObjGen());
    // A leaf leaves these keys out altogether instead of writing a zero count.
    for (const char* key : {"/First", "/Last", "/Count"})
        EXPECT_FALSE(one.hasKey(key)) << key;
    QPDFObjectHandle action = one.getKey("/A");
    EXPECT_EQ(action.getKey("/S").getName(), "/GoTo");
    // No style flags are set, and the colour has its three components.
    EXPECT_EQ(one.getKey("/F").getIntValue(), 0);
    EXPECT_EQ(one.getKey("/C").getArrayNItems(), 3);
}

TEST_F(OutlineWriter, WritesTitlesTrimmedAsAsciiOrUtf16)
{
    make_pdf(1);
    Json items = {item("  Plain words \t", 1, 1), item(" \u3000 ", 1, 1), item("中", 1, 1), item("A😀", 1, 1)};
    ASSERT_TRUE(add_pdf_outline(pdf, items.dump()));
    QPDF doc;
    doc.processFile(pdf.c_str());
    QPDFObjectHandle node = doc.getRoot().getKey("/Outlines").getKey("/First");
    std::vector<std::string> titles;
    // Follows the chain of siblings from the file. getStringValue gives the raw bytes, so the
    // encoding itself is tested. The title made of white space still yields an item, hence four.
    for (; !node.isNull(); node = node.getKey("/Next"))
        titles.push_back(node.getKey("/Title").getStringValue());
    ASSERT_EQ(titles.size(), 4u);
    EXPECT_EQ(titles[0], "Plain words");
    EXPECT_EQ(titles[1], "");
    // FE FF marks big-endian UTF-16, and 4E 2D is the one character.
    EXPECT_EQ(titles[2], std::string("\xFE\xFF\x4E\x2D", 4));
    // One character outside ASCII turns the whole title into UTF-16, so "A" takes two bytes as
    // well. U+1F600 becomes the pair D83D DE00. The length is given because the bytes contain
    // zeros, where a plain C string would end.
    EXPECT_EQ(titles[3], std::string("\xFE\xFF\x00\x41\xD8\x3D\xDE\x00", 8));
}

TEST_F(OutlineWriter, ReadsBothElementFormsAndSkipsFurtherKeys)
{
    make_pdf(2);
    // A further key is skipped whatever it holds, even an object that repeats a key.
    ASSERT_TRUE(add_pdf_outline(
        pdf, R"([["array form", 1, 1], {"title": "extra", "note": {"a": [1], "a": null}, "level": 1, "page": 2}])"));
    // The repeated key is harmless only inside a skipped value; an item that repeats its own title
    // is refused.
    EXPECT_EQ(tree(), "array form(1) extra(2)");
}

TEST_F(OutlineWriter, LeavesThePdfUntouchedWhenThereIsNothingToAdd)
{
    make_pdf(3);
    const std::string before = read_bytes(pdf);
    // The third text is a valid list, but pages 0 and 4 lie outside the three pages, so no item
    // remains to write.
    for (const char* text : {"[]", " [ ]\n", R"([{"title":"x","level":1,"page":0},{"title":"y","level":1,"page":4}])"}) {
        EXPECT_TRUE(add_pdf_outline(pdf, text)) << text;
        // Equal bytes rule out even a rewrite that would keep the same pages.
        EXPECT_EQ(read_bytes(pdf), before) << text;
        EXPECT_FALSE(fs::exists(pdf + ".tmp")) << text;
    }
    // An empty list still reads the file, for its fonts' ToUnicode maps.
    auto missing = add_pdf_outline((dir / "missing.pdf").string(), "[]");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("读取 PDF 失败: ")) << missing.error();
}

TEST_F(OutlineWriter, RefusesOutlineTextsThatAreNotAListOfItems)
{
    make_pdf(1);
    const std::string before = read_bytes(pdf);
    // The texts fail in different ways: not a list, text after the list, a missing or repeated
    // key, a wrong type, too few elements. Numbers must be written as plain whole numbers, so 1e0
    // is refused although it equals 1, and 4294967296 is one more than 32 bits can hold.
    const char* texts[] = {
        "null",
        "{}",
        "",
        "[] x",
        R"([{"title":"x","level":1}])",
        R"([{"title":"x","title":"y","level":1,"page":1}])",
        R"([{"title":"x","level":-1,"page":1}])",
        R"([{"title":"x","level":1.5,"page":1}])",
        R"([{"title":"x","level":1e0,"page":1}])",
        R"([{"title":"x","level":4294967296,"page":1}])",
        R"([{"title":"x","level":null,"page":1}])",
        R"([{"title":7,"level":1,"page":1}])",
        R"([["x",1]])",
        R"([1])",
    };
    for (const char* text : texts) {
        auto result = add_pdf_outline(pdf, text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error().rfind("解析大纲数据失败: ", 0), 0u) << result.error();
        // The message must be longer than its fixed beginning, so some reason has to follow it.
        EXPECT_GT(result.error().size(), std::string("解析大纲数据失败: ").size()) << text;
        EXPECT_EQ(read_bytes(pdf), before) << text;
    }
    // The largest unsigned 32-bit values are numbers like any other (the page is then skipped).
    EXPECT_TRUE(add_pdf_outline(pdf, R"([{"title":"x","level":4294967295,"page":4294967295}])"));
}

TEST_F(OutlineWriter, ReportsFileFailuresWithTheirMessages)
{
    // The writer accepts only a list, even for a single item.
    const std::string outline = Json::array({item("a", 1, 1)}).dump();
    auto missing = add_pdf_outline((dir / "missing.pdf").string(), outline);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("读取 PDF 失败: ", 0), 0u) << missing.error();

    std::ofstream(dir / "junk.pdf") << "not a pdf at all";
    auto junk = add_pdf_outline((dir / "junk.pdf").string(), outline);
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().rfind("读取 PDF 失败: ", 0), 0u) << junk.error();

    // A write that fails part-way (a full disk): the target keeps the printed content and
    // nothing is left beside it.
    make_pdf(1);
    const std::string before = read_bytes(pdf);
    norva::Result<void> blocked;
    // Half the size of the printed file is too little for the same file with an outline, so the
    // write starts and then breaks off.
    norva::test::with_small_file_limit([&] { blocked = add_pdf_outline(pdf, outline); }, before.size() / 2);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().rfind("写入 PDF 失败: ", 0), 0u) << blocked.error();
    // This can hold only if the new content is written elsewhere first and takes the target's
    // place once it is complete.
    EXPECT_EQ(read_bytes(pdf), before);
    // Names are compared with an earlier listing instead of a fixed one, because junk.pdf lies in
    // the same folder.
    auto entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(fs::path(pdf).parent_path()))
            names.insert(entry.path().filename().string());
        return names;
    };
    const auto left = entries();

    // The same call on the same file now succeeds, so the blocked attempt left nothing that stands
    // in the way of another try.
    ASSERT_TRUE(add_pdf_outline(pdf, outline));
    EXPECT_EQ(entries(), left);  // no temporary file left behind
    EXPECT_EQ(tree(), "a(1)");
}

}  // namespace
