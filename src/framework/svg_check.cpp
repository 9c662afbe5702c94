#include "framework/svg_check.hpp"

#include "framework/address_text.hpp"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace norva::fw {

namespace {

constexpr const char* xlink_namespace = "http://www.w3.org/1999/xlink";
// How deep images embedded as data addresses may nest in one another.
constexpr int embedded_depth_limit = 4;

std::string_view text_of(const xmlChar* text) { return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view{}; }

std::string ten_thousands(uint64_t count) { return fmt::format("{} 万", count / 10'000); }

// Feeds the parser from the image's bytes and counts the ampersands it has been given: no
// entity reference can have been parsed that was not counted.
struct Feed {
    ImageBytes& bytes;
    uint64_t at = 0;
    uint64_t ampersands = 0;
};

int feed_read(void* context, char* buffer, int length)
{
    auto* feed = static_cast<Feed*>(context);
    const auto piece = feed->bytes.at(feed->at, static_cast<size_t>(length));
    std::memcpy(buffer, piece.data(), piece.size());
    feed->at += piece.size();
    feed->ampersands += static_cast<uint64_t>(std::count(piece.begin(), piece.end(), '&'));
    return static_cast<int>(piece.size());
}

int feed_close(void*) { return 0; }

void ignore_error(void*, xmlErrorPtr) {}

// What the entities an SVG declares may cost: each general entity is plain text (no markup,
// no further reference), so a reference adds at most the longest one's text.
struct EntityFacts {
    size_t longest = 0;
    bool unsupported = false;
};

void note_entity(void* payload, void* data, const xmlChar*)
{
    const auto* entity = static_cast<const xmlEntity*>(payload);
    auto* facts = static_cast<EntityFacts*>(data);
    const auto content = text_of(entity->content);
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY || content.find_first_of("<&%") != std::string_view::npos)
        facts->unsupported = true;
    facts->longest = std::max(facts->longest, content.size());
}

std::optional<EntityFacts> entity_facts(xmlDtdPtr subset)
{
    EntityFacts facts;
    if (!subset)
        return facts;
    if (subset->pentities && xmlHashSize(static_cast<xmlHashTablePtr>(subset->pentities)) > 0)
        return std::nullopt;
    if (subset->entities)
        xmlHashScan(static_cast<xmlHashTablePtr>(subset->entities), note_entity, &facts);
    if (facts.unsupported)
        return std::nullopt;
    return facts;
}

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

std::optional<std::string> svg_refusal_at(ImageBytes& bytes, int depth);

// The refusal of an image an attribute embeds as a data address, if it is one.
std::optional<std::string> embedded_refusal(std::string_view value, int depth)
{
    auto image = data_image(value);
    if (!image)
        return std::nullopt;
    if (depth + 1 >= embedded_depth_limit)
        return "SVG 图片内嵌的图片层数过多，无法显示";
    MemoryImageBytes inner(image->bytes);
    auto refusal = image->svg ? svg_refusal_at(inner, depth + 1) : image_refusal(inner, false);
    if (refusal)
        return "SVG 图片内嵌的" + *refusal;
    return std::nullopt;
}

// The elements of the file: each one's parent (none for the root) and the element its `<use>`
// names by "#id", found once the whole file is read.
struct Elements {
    static constexpr uint32_t none = UINT32_MAX;
    std::vector<uint32_t> parent;
    std::unordered_map<std::string, uint32_t> ids;
    std::vector<std::pair<uint32_t, std::string>> uses;
};

// How many elements the file draws with every `<use>` cloning its target (which may hold
// further `<use>`): each element's count is worked out once, in a walk without recursion.
// None when a `<use>` reaches its own ancestor or itself (a cycle). Counts stop growing past
// `cap`.
std::optional<uint64_t> drawn_elements(const Elements& e, uint64_t cap)
{
    const uint32_t n = static_cast<uint32_t>(e.parent.size());
    if (n == 0)
        return 0;
    // Children in compressed rows, and the target of each `<use>`.
    std::vector<uint32_t> first(n + 1, 0), children(n);
    for (uint32_t i = 1; i < n; ++i)
        if (e.parent[i] != Elements::none)
            ++first[e.parent[i] + 1];
    for (uint32_t i = 0; i < n; ++i)
        first[i + 1] += first[i];
    {
        std::vector<uint32_t> next(first.begin(), first.end() - 1);
        for (uint32_t i = 1; i < n; ++i)
            if (e.parent[i] != Elements::none)
                children[next[e.parent[i]]++] = i;
    }
    std::vector<uint32_t> target(n, Elements::none);
    for (const auto& [use, id] : e.uses)
        if (auto found = e.ids.find(id); found != e.ids.end())
            target[use] = found->second;

    enum : uint8_t { fresh, busy, done };
    std::vector<uint8_t> state(n, fresh);
    std::vector<uint64_t> count(n, 0);
    // Each entry: an element and how many of its dependencies (children, then its target) were taken.
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    auto dependency = [&](uint32_t v, uint32_t k) -> uint32_t {
        const uint32_t own = first[v + 1] - first[v];
        if (k < own)
            return children[first[v] + k];
        return k == own ? target[v] : Elements::none;
    };
    for (uint32_t start = 0; start < n; ++start) {
        if (state[start] != fresh || e.parent[start] != Elements::none)
            continue;
        state[start] = busy;
        stack.emplace_back(start, 0);
        while (!stack.empty()) {
            auto& [v, k] = stack.back();
            const uint32_t own = first[v + 1] - first[v];
            if (k <= own) {
                const uint32_t w = dependency(v, k++);
                if (w == Elements::none)
                    continue;
                if (state[w] == busy)
                    return std::nullopt;
                if (state[w] == fresh) {
                    state[w] = busy;
                    stack.emplace_back(w, 0);
                }
                continue;
            }
            uint64_t total = 1;
            for (uint32_t c = first[v]; c < first[v + 1]; ++c)
                total = std::min(cap, total + count[children[c]]);
            if (target[v] != Elements::none)
                total = std::min(cap, total + count[target[v]]);
            count[v] = total;
            state[v] = done;
            stack.pop_back();
        }
    }
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (e.parent[i] == Elements::none)
            total = std::min(cap, total + count[i]);
    return total;
}

std::optional<std::string> svg_refusal_at(ImageBytes& bytes, int depth)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    Feed feed{bytes};
    // No network, no external DTD, no entity substituted; the parser's own limits on depth
    // and on the length of a text stay (no XML_PARSE_HUGE).
    std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)> reader(
        xmlReaderForIO(feed_read, feed_close, &feed, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeTextReader);
    if (!reader)
        return "SVG 图片无法解析";
    xmlTextReaderSetStructuredErrorHandler(reader.get(), ignore_error, nullptr);

    Elements elements;
    std::vector<uint32_t> open;
    std::optional<EntityFacts> entities;
    int step;
    while ((step = xmlTextReaderRead(reader.get())) == 1) {
        if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT)
            continue;
        // The entities are all declared before the first element.
        if (!entities) {
            xmlNodePtr node = xmlTextReaderCurrentNode(reader.get());
            entities = entity_facts(node && node->doc ? node->doc->intSubset : nullptr);
            if (!entities)
                return "SVG 图片的实体声明不受支持，无法显示";
        }
        // Reading this element's attributes expands the entities they name: every reference
        // so far is among the ampersands given to the parser.
        if (entities->longest > 0 && feed.ampersands * entities->longest > svg_entity_expansion_limit)
            return "SVG 图片的实体展开过大，无法显示";
        if (elements.parent.size() >= svg_element_limit)
            return fmt::format("SVG 图片过于复杂（超过 {}个元素），无法显示", ten_thousands(svg_element_limit));
        const auto index = static_cast<uint32_t>(elements.parent.size());
        const int level = xmlTextReaderDepth(reader.get());
        open.resize(static_cast<size_t>(std::max(level, 0)), Elements::none);
        elements.parent.push_back(open.empty() ? Elements::none : open.back());
        open.push_back(index);

        const bool use = text_of(xmlTextReaderConstLocalName(reader.get())) == "use";
        std::optional<std::string> href, xlink_href;
        while (xmlTextReaderMoveToNextAttribute(reader.get()) == 1) {
            const auto name = text_of(xmlTextReaderConstLocalName(reader.get()));
            const auto space = text_of(xmlTextReaderConstNamespaceUri(reader.get()));
            const auto value = text_of(xmlTextReaderConstValue(reader.get()));
            if (name == "id" && (space.empty() || space == "http://www.w3.org/XML/1998/namespace"))
                elements.ids.emplace(value, index);
            if (use && name == "href" && space.empty())
                href = value;
            if (use && name == "href" && space == xlink_namespace)
                xlink_href = value;
            if (auto refusal = embedded_refusal(value, depth))
                return refusal;
        }
        xmlTextReaderMoveToElement(reader.get());
        // The plain `href` wins over `xlink:href`; only a reference into this file clones.
        const auto& reference = href ? href : xlink_href;
        if (reference && reference->starts_with('#'))
            elements.uses.emplace_back(index, reference->substr(1));
    }
    if (step != 0)
        return "SVG 图片无法解析";
    // References in text are expanded by the engine too.
    if (entities && entities->longest > 0 && feed.ampersands * entities->longest > svg_entity_expansion_limit)
        return "SVG 图片的实体展开过大，无法显示";
    const uint64_t cap = elements.parent.size() + svg_clone_limit + 1;
    const auto drawn = drawn_elements(elements, cap);
    if (!drawn)
        return "SVG 图片含有循环引用，无法显示";
    if (*drawn - elements.parent.size() > svg_clone_limit)
        return fmt::format("SVG 图片过于复杂（引用展开后超过 {}个元素），无法显示", ten_thousands(svg_clone_limit));
    return std::nullopt;
}

}  // namespace

std::optional<DataImage> data_image(std::string_view address)
{
    while (!address.empty() && static_cast<unsigned char>(address.front()) <= ' ')
        address.remove_prefix(1);
    if (!starts_with_ascii_case(address, "data:"))
        return std::nullopt;
    address.remove_prefix(5);
    const auto comma = address.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    std::string type(address.substr(0, comma));
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto payload = address.substr(comma + 1);
    DataImage image;
    image.svg = type.starts_with("image/svg+xml");
    image.type = type.substr(0, type.find(';'));
    const bool base64 = type.ends_with(";base64") || type.find(";base64;") != std::string::npos;
    image.bytes.reserve(base64 ? payload.size() / 4 * 3 + 3 : payload.size());
    if (base64) {
        uint32_t bits = 0;
        int count = 0;
        for (char c : payload) {
            if (c == '=')
                break;
            const int v = base64_value(c);
            if (v < 0)
                continue;
            bits = (bits << 6) | static_cast<uint32_t>(v);
            if (++count == 4) {
                image.bytes += static_cast<char>(bits >> 16);
                image.bytes += static_cast<char>(bits >> 8);
                image.bytes += static_cast<char>(bits);
                bits = 0;
                count = 0;
            }
        }
        if (count == 2)
            image.bytes += static_cast<char>(bits >> 4);
        if (count == 3) {
            image.bytes += static_cast<char>(bits >> 10);
            image.bytes += static_cast<char>(bits >> 2);
        }
    } else {
        for (size_t i = 0; i < payload.size(); ++i) {
            int hi = -1, lo = -1;
            if (payload[i] == '%' && i + 2 < payload.size() && (hi = hex_digit(payload[i + 1])) >= 0 && (lo = hex_digit(payload[i + 2])) >= 0) {
                image.bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                image.bytes += payload[i];
            }
        }
    }
    return image;
}


std::optional<std::string> svg_refusal(ImageBytes& bytes) { return svg_refusal_at(bytes, 0); }

}  // namespace norva::fw
