/*
 * Turns the heading list of an export page into bookmark objects and rewrites a printed PDF with
 * them. parse_outline checks the JSON and yields flat items; build_tree nests them by level into
 * nodes that refer to each other by index; add_items makes the linked PDF dictionaries from those
 * nodes. add_pdf_outline runs these steps in order on an in-memory copy of the document, together
 * with the glyph map changes of unify_drawn_text. The file at the path stays as it was until the
 * rewritten document is complete and the save is committed, so a failure in an earlier step leaves
 * it unchanged.
 */
#include "export/outline.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "export/to_unicode.hpp"
#include "files/atomic_write.hpp"
#include "files/text_decode.hpp"
#include "platform/system_error.hpp"
#include "platform/whole_file.hpp"
#include "framework/json.hpp"

namespace norva::exporting {

namespace {

using nlohmann::json;

// ---- reading the outline text --------------------------------------------------------

Result<uint32_t> read_u32(const json& value, std::string_view key, size_t index)
{
    // Only plain non-negative integers: the parser keeps "1.0", "1e2" and "-1" apart from them.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        return fail(fmt::format("element {}: `{}` must be an unsigned 32-bit integer, found {}", index, key,
                                value.dump()));
    return static_cast<uint32_t>(value.get<uint64_t>());
}

// Reads one element in either accepted form. `index` serves the error texts alone, and TRY passes
// a failure of read_u32 straight back to the caller.
Result<OutlineItem> read_item(const json& element, size_t index)
{
    OutlineItem item;
    if (element.is_array()) {
        if (element.size() != 3)
            return fail(fmt::format("element {}: an array item needs exactly 3 values (title, level, page), found {}",
                                    index, element.size()));
        if (!element[0].is_string())
            return fail(fmt::format("element {}: the title must be a string", index));
        item.title = element[0].get<std::string>();
        item.level = TRY(read_u32(element[1], "level", index));
        item.page = TRY(read_u32(element[2], "page", index));
        return item;
    }
    if (!element.is_object())
        return fail(fmt::format("element {}: expected an outline item, found {}", index, element.type_name()));
    // Presence is checked for all three keys first, because operator[] on a const json object must
    // not be given a key that is absent.
    for (const char* key : {"title", "level", "page"}) {
        if (!element.contains(key))
            return fail(fmt::format("element {}: missing key `{}`", index, key));
    }
    if (!element["title"].is_string())
        return fail(fmt::format("element {}: `title` must be a string", index));
    item.title = element["title"].get<std::string>();
    item.level = TRY(read_u32(element["level"], "level", index));
    item.page = TRY(read_u32(element["page"], "page", index));
    return item;
}

// ---- titles ----------------------------------------------------------------------------

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The bytes of a bookmark title: ASCII as it is, anything else as FE FF and UTF-16BE.
std::string pdf_title(std::string_view utf8)
{
    std::u32string text = files::code_points(utf8);
    // Trims by code point, so wide spaces such as U+3000 go as well. A title of nothing but white
    // space ends with begin == end and becomes empty.
    size_t begin = 0, end = text.size();
    while (begin < end && is_white_space(text[begin]))
        ++begin;
    while (end > begin && is_white_space(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);

    // An empty title counts as ASCII and gives an empty string, not a lone FE FF.
    bool ascii = true;
    for (char32_t c : text)
        ascii = ascii && c < 0x80;
    std::string bytes;
    if (ascii) {
        for (char32_t c : text)
            bytes.push_back(static_cast<char>(c));
        return bytes;
    }
    bytes = "\xFE\xFF";
    // Appends one 16-bit unit, high byte first, to match the FE FF mark.
    auto unit = [&bytes](uint32_t u) {
        bytes.push_back(static_cast<char>(u >> 8));
        bytes.push_back(static_cast<char>(u & 0xFF));
    };
    for (char32_t c : text) {
        // Characters above U+FFFF need a surrogate pair. U+1F600 gives v = 0xF600, then 0xD800 +
        // 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00, so the bytes are D8 3D DE 00.
        if (c >= 0x10000) {
            uint32_t v = c - 0x10000;
            unit(0xD800 + (v >> 10));
            unit(0xDC00 + (v & 0x3FF));
        } else {
            unit(c);
        }
    }
    return bytes;
}

// ---- the bookmark tree ---------------------------------------------------------------

struct Node {
    std::string title;
    QPDFObjectHandle page;
    // Indices into Tree::nodes, in reading order. Indices stay valid while that vector grows;
    // pointers to nodes would not.
    std::vector<size_t> children;
};

struct Tree {
    std::vector<Node> nodes;
    // The nodes without a parent, in reading order. It is empty exactly when `nodes` is.
    std::vector<size_t> top;
};

// Nests the flat list with a stack of the items still open. Levels 2, 3, 4, 3, 2 have base 2 and
// depths 1, 2, 3, 2, 1: the second and fourth items go under the first, the third under the
// second, and the last starts a new top entry. A skipped level adds no filler node: with levels 1,
// 3, 2 both later items become children of the first.
Tree build_tree(const std::vector<OutlineItem>& items, const std::vector<QPDFObjectHandle>& pages)
{
    Tree tree;
    if (items.empty())
        return tree;
    // The smallest level in the list counts as depth 1, so a page whose headings start at h2 still
    // gets top entries. Items dropped below for their page number take part in this minimum too.
    uint32_t base = items.front().level;
    for (const auto& item : items)
        base = std::min(base, item.level);

    struct Open {
        size_t node;
        uint32_t depth;
    };
    std::vector<Open> stack;
    for (const auto& item : items) {
        // Pages count from 1. An item that points outside the document gets no node, and the items
        // after it attach to whatever is still open.
        if (item.page == 0 || item.page > pages.size())
            continue;
        // `base` is the minimum, so the subtraction cannot go below zero. Deeper levels are
        // flattened to depth 6: with base 1, levels 7 and 9 both get depth 6 and become siblings.
        uint32_t depth = std::min<uint32_t>(item.level - base + 1, 6);
        // Closes whatever is as deep or deeper. What remains on top is the nearest earlier item
        // that is shallower, which is the parent; an empty stack means a top entry.
        while (!stack.empty() && stack.back().depth >= depth)
            stack.pop_back();
        size_t id = tree.nodes.size();
        tree.nodes.push_back({pdf_title(item.title), pages[item.page - 1], {}});
        if (stack.empty())
            tree.top.push_back(id);
        else
            tree.nodes[stack.back().node].children.push_back(id);
        stack.push_back({id, depth});
    }
    return tree;
}

// Counts the nodes below `id` at all depths, without `id` itself. If A holds B, and B holds C and
// D, B gives 2 and A gives 1 + 2 = 3.
size_t descendants(const Tree& tree, size_t id)
{
    size_t count = 0;
    for (size_t child : tree.nodes[id].children)
        count += 1 + descendants(tree, child);
    return count;
}

// Makes the item and action objects of a sibling list and its subtrees, depth first (an item,
// its action, then everything below it), and links them to `parent`.
void add_items(QPDF& pdf, const Tree& tree, const std::vector<size_t>& siblings, QPDFObjectHandle parent,
               std::map<size_t, QPDFObjectHandle>& made)
{
    for (size_t id : siblings) {
        const Node& node = tree.nodes[id];
        // Indirect, because the parent, the neighbours and the children all refer to the same item
        // object.
        QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        QPDFObjectHandle action = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        // Recorded under the node's index so that the parent's /First and /Last and the
        // neighbours' links can find it later.
        made[id] = item;

        QPDFObjectHandle destination = QPDFObjectHandle::newArray();
        destination.appendItem(node.page);
        destination.appendItem(QPDFObjectHandle::newName("/Fit"));
        action.replaceKey("/D", destination);
        action.replaceKey("/S", QPDFObjectHandle::newName("/GoTo"));

        QPDFObjectHandle colour = QPDFObjectHandle::newArray();
        for (int i = 0; i < 3; ++i)
            colour.appendItem(QPDFObjectHandle::newReal(0.0, 1));
        item.replaceKey("/Parent", parent);
        item.replaceKey("/Title", QPDFObjectHandle::newString(node.title));
        item.replaceKey("/A", action);
        item.replaceKey("/F", QPDFObjectHandle::newInteger(0));
        item.replaceKey("/C", colour);
        // The children must be made before /First and /Last are set: looking up an index not yet
        // in `made` would insert an empty handle.
        add_items(pdf, tree, node.children, item, made);
        if (!node.children.empty()) {
            item.replaceKey("/First", made[node.children.front()]);
            item.replaceKey("/Last", made[node.children.back()]);
            // A positive /Count marks the item as open. Its value is the number of entries then
            // visible below it, which is all descendants since the nested items are open as well.
            item.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(descendants(tree, id))));
        }
    }
    // A second pass, since /Next needs a sibling that did not exist when the item itself was made.
    // Sibling indices need not be adjacent: with top nodes 0 and 3, node 0 gets /Next to 3 and
    // node 3 gets /Prev to 0. The first has no /Prev and the last no /Next.
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (i > 0)
            made[siblings[i]].replaceKey("/Prev", made[siblings[i - 1]]);
        if (i + 1 < siblings.size())
            made[siblings[i]].replaceKey("/Next", made[siblings[i + 1]]);
    }
}

// Hands what the PDF writer writes to a save under way, a piece at a time; a failed piece
// stops the writer, which then throws.
class SavePipeline final : public Pipeline {
public:
    // The end of the chain, hence no next pipeline. It keeps a reference, so the save must outlive
    // it.
    explicit SavePipeline(files::PieceWrite& save) : Pipeline("save", nullptr), m_save(save) {}
    void write(unsigned char const* data, size_t length) override
    {
        // After a failed piece later calls do nothing, so no bytes are appended behind a gap.
        if (!m_failure.empty())
            return;
        auto appended = m_save.append(std::string_view(reinterpret_cast<const char*>(data), length));
        if (!appended) {
            m_failure = appended.error();
            throw std::runtime_error(m_failure);
        }
    }
    // Does not commit the save: add_pdf_outline does that once the writer has returned without an
    // exception.
    void finish() override {}

private:
    files::PieceWrite& m_save;
    std::string m_failure;
};

}  // namespace

Result<std::vector<OutlineItem>> parse_outline(std::string_view text)
{
    // A key given twice in one element is refused, which the document form of the parser
    // would hide (the later value wins), so the elements' own keys (depth 2: inside an object
    // inside the top-level array) are watched while parsing; keys deeper down belong to
    // skipped values.
    std::set<std::string> element_keys;
    // Holds the first repeated key. The set is cleared at the start of each element, so `title` in
    // two elements is fine, while `title` twice in one makes the second insert fail.
    std::string duplicate;
    json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start && depth == 1)
            element_keys.clear();
        else if (event == json::parse_event_t::key && depth == 2 &&
                 !element_keys.insert(parsed.get<std::string>()).second && duplicate.empty())
            duplicate = parsed.get<std::string>();
        // Keeps the value; false would drop it from the parsed document.
        return true;
    };
    json document;
    try {
        document = json::parse(text.begin(), text.end(), watch);
    } catch (const json::exception& error) {
        return fail(error.what());
    }
    if (!duplicate.empty())
        return fail(fmt::format("duplicate key `{}` in an outline item", duplicate));
    if (!document.is_array())
        return fail(fmt::format("expected an array of outline items, found {}", document.type_name()));

    std::vector<OutlineItem> items;
    items.reserve(document.size());
    // The first faulty element ends the reading, and its index is in the error text.
    for (size_t i = 0; i < document.size(); ++i)
        items.push_back(TRY(read_item(document[i], i)));
    return items;
}

Result<void> add_pdf_outline(const std::string& path, std::string_view outline_text, const std::vector<std::u32string>& words)
{
    // Parsed before the PDF is read, so a malformed outline fails without touching the file.
    auto items = parse_outline(outline_text);
    if (!items)
        return fail("解析大纲数据失败: " + items.error());

    auto bytes = platform::read_whole_file(path);
    if (!bytes)
        return fail("读取 PDF 失败: " + bytes.error().text());
    // Declared after `bytes` and so destroyed before it. qpdf reads from that buffer without
    // copying it and resolves objects on demand, even while writing, so the buffer must outlive
    // `pdf`.
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    std::vector<QPDFObjectHandle> pages;
    try {
        pdf.processMemoryFile(path.c_str(), bytes->data(), bytes->size());
        pages = pdf.getAllPages();
    } catch (const std::exception& error) {
        return fail(fmt::format("读取 PDF 失败: {}", error.what()));
    }

    // Text copied from the PDF reads as written: the characters each glyph was shaped from
    // (a conjunct's, a ligature's, a contextual form's), ideographs, not the radicals that share
    // their glyphs.
    const size_t unified_maps = unify_drawn_text(pdf, words);
    Tree tree = build_tree(*items, pages);
    // The print preview passes "[]" as its outline, so there changed glyph maps alone decide
    // whether the file is rewritten.
    if (tree.top.empty() && unified_maps == 0)
        return {};

    if (!tree.top.empty()) {
        try {
            QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            std::map<size_t, QPDFObjectHandle> made;
            add_items(pdf, tree, tree.top, outlines, made);
            outlines.replaceKey("/First", made[tree.top.front()]);
            outlines.replaceKey("/Last", made[tree.top.back()]);
            // All items are open, so the root's count covers the whole tree and not just the top
            // entries.
            outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(tree.nodes.size())));

            QPDFObjectHandle root = pdf.getTrailer().getKey("/Root");
            // The changes so far exist in memory alone, so returning here leaves the file as it
            // was.
            if (!root.isIndirect() || !root.isDictionary())
                return fail("获取 PDF 目录失败: the trailer has no /Root dictionary");
            root.replaceKey("/Outlines", outlines);
            root.replaceKey("/PageMode", QPDFObjectHandle::newName("/UseOutlines"));
        } catch (const std::exception& error) {
            return fail(fmt::format("获取 PDF 目录失败: {}", error.what()));
        }
    }

    // The new content replaces the printed file as a save does: written beside it, synced,
    // then renamed over it.
    auto save = files::PieceWrite::begin_regular(path);
    if (!save)
        return fail("写入 PDF 失败: " + save.error());
    try {
        SavePipeline pipeline(*save);
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&pipeline);
        writer.write();
    } catch (const std::exception& error) {
        // The writer and the pipeline are already destroyed here, as their scope was the try
        // block, so nothing still refers to the save when it is given up.
        save->abandon();
        return fail(fmt::format("写入 PDF 失败: {}", error.what()));
    }
    if (auto committed = save->commit(); !committed)
        return fail("写入 PDF 失败: " + committed.error());
    return {};
}

}  // namespace norva::exporting
