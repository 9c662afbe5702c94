/*
 * Reads an OpenType or TrueType font held in memory and works out which characters its glyphs
 * stand for. The table directory of the chosen face gives the character map and the GSUB table;
 * the map seeds glyph texts, and the substitutions are flattened into pairs of source glyphs and
 * made glyph, then replayed until no new glyph gets a text. Table reads go through one
 * bounds-checked view of the bytes, with offsets counted from the start of the file, so each
 * helper adds its table's own position. A separate lookup asks fontconfig which file and face
 * carry a PostScript name, the two things a caller needs to load the bytes.
 */
#include "export/glyph_text.hpp"

#include <fontconfig/fontconfig.h>

#include <map>
#include <vector>

namespace norva::exporting {

namespace {

// Big-endian reads that answer 0 past the end: a damaged table yields no glyphs, never a read
// outside the font.
struct Bytes {
    // Only a view: the font's bytes must stay alive while tables are read, but the finished result
    // copies what it keeps.
    std::string_view data;

    // The first test keeps the subtraction from wrapping. With 10 bytes, at 8 and size 2 passes
    // since 2 <= 10 - 8, while at 12 is refused before 10 - 12 could turn into a huge number.
    bool has(size_t at, size_t size) const { return at <= data.size() && size <= data.size() - at; }
    uint16_t u16(size_t at) const
    {
        if (!has(at, 2))
            return 0;
        return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) << 8 | static_cast<uint8_t>(data[at + 1]));
    }
    uint32_t u32(size_t at) const { return static_cast<uint32_t>(u16(at)) << 16 | u16(at + 2); }
};

// Where the table directory of a face starts: the file's start for a single font, the face's
// entry in the header of a collection ("ttcf"); nothing for a face the file does not have.
std::optional<size_t> directory_of(const Bytes& font, unsigned face)
{
    if (font.data.substr(0, 4) != "ttcf")
        return face == 0 ? std::optional<size_t>(0) : std::nullopt;
    // The face count is at byte 8 and the 4-byte offsets start at 12, so face 2 has its entry at
    // byte 20. A truncated header reads as a count of 0 and refuses all faces.
    if (face >= font.u32(8) || !font.has(12 + 4 * static_cast<size_t>(face), 4))
        return std::nullopt;
    return font.u32(12 + 4 * static_cast<size_t>(face));
}

// The offset and length of a table in the directory at `directory` (the table offsets of
// every face of a collection count from the file's start).
std::optional<std::pair<size_t, size_t>> table_of(const Bytes& font, size_t directory, std::string_view tag)
{
    const uint32_t version = font.u32(directory);
    if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */)
        return std::nullopt;
    const uint16_t count = font.u16(directory + 4);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t record = directory + 12 + 16 * static_cast<size_t>(i);
        // This check must come before the tag comparison, because substr throws when its start
        // lies past the end of the data.
        if (!font.has(record, 16))
            return std::nullopt;
        if (font.data.substr(record, 4) != tag)
            continue;
        const size_t offset = font.u32(record + 8);
        const size_t length = font.u32(record + 12);
        if (!font.has(offset, length))
            return std::nullopt;
        return std::pair{offset, length};
    }
    return std::nullopt;
}

// Each character's glyph, from a format 4 or format 12 character-map subtable.
void read_cmap_subtable(const Bytes& font, size_t at, std::map<char32_t, uint16_t>& glyphs)
{
    auto keep = [&](char32_t c, uint32_t glyph) {
        // Glyph 0 is the font's missing-glyph mark, so a character mapped to it has no glyph.
        // emplace keeps the first entry, so an earlier subtable wins when two map the same
        // character.
        if (glyph != 0 && glyph <= 0xFFFF)
            glyphs.emplace(c, static_cast<uint16_t>(glyph));
    };
    const uint16_t format = font.u16(at);
    if (format == 4) {
        // The field holds twice the segment count. With 3 segments the end codes start at +14, the
        // start codes at +22 (after 2 padding bytes), the deltas at +28 and the range offsets at
        // +34.
        const size_t segments = font.u16(at + 6) / 2;
        const size_t ends = at + 14;
        const size_t starts = ends + 2 * segments + 2;
        const size_t deltas = starts + 2 * segments;
        const size_t ranges = deltas + 2 * segments;
        for (size_t s = 0; s < segments; ++s) {
            const uint32_t first = font.u16(starts + 2 * s);
            const uint32_t last = font.u16(ends + 2 * s);
            const uint16_t delta = font.u16(deltas + 2 * s);
            const uint16_t range = font.u16(ranges + 2 * s);
            // The counter is wider than 16 bits, and 0xFFFF is left out because the closing
            // segment uses it only as an end mark.
            for (uint32_t c = first; c <= last && c != 0xFFFF; ++c) {
                uint32_t glyph;
                if (range == 0) {
                    // The delta works modulo 65536, which lets it act as a negative number: 0x41 +
                    // 0xFFE3 = 0x10024, masked to glyph 0x24.
                    glyph = (c + delta) & 0xFFFF;
                } else {
                    // A range offset counts from its own place in the array. With 3 segments, s =
                    // 1, range = 4 and the segment's third character, the slot is ranges + 2 + 4 +
                    // 4 = ranges + 10, the third entry after the 6-byte array.
                    const size_t slot = ranges + 2 * s + range + 2 * (c - first);
                    if (!font.has(slot, 2))
                        break;
                    glyph = font.u16(slot);
                    // A stored 0 means no glyph and must stay 0; adding the delta would turn it
                    // into a real glyph id.
                    if (glyph != 0)
                        glyph = (glyph + delta) & 0xFFFF;
                }
                keep(c, glyph);
            }
        }
    } else if (format == 12) {
        const uint32_t groups = font.u32(at + 12);
        for (uint32_t g = 0; g < groups; ++g) {
            const size_t group = at + 16 + 12 * static_cast<size_t>(g);
            // The group count is a 32-bit number from the file, so running out of data is what
            // bounds this loop when the count is too large.
            if (!font.has(group, 12))
                break;
            const uint32_t first = font.u32(group);
            const uint32_t last = font.u32(group + 4);
            const uint32_t glyph = font.u32(group + 8);
            // Reversed groups, groups beyond Unicode and groups of more than 65536 characters are
            // skipped; the last could not map to distinct 16-bit glyph ids, and the limit bounds
            // the work per group.
            if (last < first || last > 0x10FFFF || last - first > 0xFFFF)
                continue;
            for (uint32_t c = first; c <= last; ++c)
                keep(c, glyph + (c - first));
        }
    }
}

// Every Unicode subtable of the character map, in character order.
std::map<char32_t, uint16_t> read_cmap(const Bytes& font, size_t cmap)
{
    std::map<char32_t, uint16_t> glyphs;
    const uint16_t count = font.u16(cmap + 2);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t record = cmap + 4 + 8 * static_cast<size_t>(i);
        const uint16_t platform = font.u16(record);
        const uint16_t encoding = font.u16(record + 2);
        const bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
        if (unicode)
            read_cmap_subtable(font, cmap + font.u32(record + 4), glyphs);
    }
    return glyphs;
}

// The glyphs of a coverage table, in coverage order.
std::vector<uint16_t> coverage_of(const Bytes& font, size_t at)
{
    std::vector<uint16_t> glyphs;
    const uint16_t format = font.u16(at);
    const uint16_t count = font.u16(at + 2);
    if (format == 1) {
        for (uint16_t i = 0; i < count && font.has(at + 4 + 2 * i, 2); ++i)
            glyphs.push_back(font.u16(at + 4 + 2 * i));
    } else if (format == 2) {
        for (uint16_t i = 0; i < count; ++i) {
            const size_t range = at + 4 + 6 * static_cast<size_t>(i);
            if (!font.has(range, 6))
                break;
            const uint16_t first = font.u16(range);
            const uint16_t last = font.u16(range + 2);
            // The counter is 32 bits wide because a 16-bit one would wrap to 0 after 0xFFFF and
            // never end when last is 0xFFFF.
            for (uint32_t g = first; g <= last; ++g)
                glyphs.push_back(static_cast<uint16_t>(g));
        }
    }
    return glyphs;
}

// What the substitutions make: a glyph from one glyph, or from a sequence of them.
struct Substitution {
    std::vector<uint16_t> from;
    uint16_t to;
};

// Appends what one subtable can make, whatever context it needs. Lookup types 5 and 6 add nothing
// here, as they only point to other lookups in the same list, which read_gsub visits anyway. Type
// 2 turns one glyph into several, so no made glyph would have the whole text.
void read_substitution(const Bytes& font, uint16_t type, size_t at, std::vector<Substitution>& out, int depth = 0)
{
    const uint16_t format = font.u16(at);
    if (type == 7 && format == 1 && depth == 0) {
        // An extension subtable only names the real type and a 32-bit offset counted from itself.
        // The depth and the test for type 7 stop an extension that points to another one from
        // recursing.
        const uint16_t inner = font.u16(at + 2);
        if (inner != 7)
            read_substitution(font, inner, at + font.u32(at + 4), out, depth + 1);
        return;
    }
    if (type == 1) {
        const auto glyphs = coverage_of(font, at + font.u16(at + 2));
        if (format == 1) {
            const uint16_t delta = font.u16(at + 4);
            // The sum wraps at 16 bits, so a delta of 0xFFFE turns glyph 10 into glyph 8.
            for (uint16_t g : glyphs)
                out.push_back({{g}, static_cast<uint16_t>(g + delta)});
        } else if (format == 2) {
            const uint16_t count = font.u16(at + 4);
            for (size_t i = 0; i < glyphs.size() && i < count; ++i)
                out.push_back({{glyphs[i]}, font.u16(at + 6 + 2 * i)});
        }
    } else if (type == 3 && format == 1) {
        const auto glyphs = coverage_of(font, at + font.u16(at + 2));
        const uint16_t sets = font.u16(at + 4);
        for (size_t i = 0; i < glyphs.size() && i < sets; ++i) {
            const size_t set = at + font.u16(at + 6 + 2 * i);
            const uint16_t alternates = font.u16(set);
            // Each alternate is recorded as made from the same base glyph, so all of them can take
            // its text.
            for (uint16_t k = 0; k < alternates && font.has(set + 2 + 2 * k, 2); ++k)
                out.push_back({{glyphs[i]}, font.u16(set + 2 + 2 * k)});
        }
    } else if (type == 4 && format == 1) {
        const auto glyphs = coverage_of(font, at + font.u16(at + 2));
        const uint16_t sets = font.u16(at + 4);
        for (size_t i = 0; i < glyphs.size() && i < sets; ++i) {
            const size_t set = at + font.u16(at + 6 + 2 * i);
            const uint16_t ligatures = font.u16(set);
            for (uint16_t k = 0; k < ligatures && font.has(set + 2 + 2 * k, 2); ++k) {
                const size_t ligature = set + font.u16(set + 2 + 2 * k);
                const uint16_t components = font.u16(ligature + 2);
                // The component count includes the first glyph, which comes from the coverage
                // table. A ligature of 3 components therefore stores 2 ids, and a count of 0 is
                // malformed.
                if (components == 0 || !font.has(ligature + 4, 2 * (components - 1)))
                    continue;
                Substitution made{{glyphs[i]}, font.u16(ligature)};
                for (uint16_t c = 1; c < components; ++c)
                    made.from.push_back(font.u16(ligature + 4 + 2 * (c - 1)));
                out.push_back(std::move(made));
            }
        }
    } else if (type == 8 && format == 1) {
        const auto glyphs = coverage_of(font, at + font.u16(at + 2));
        size_t next = at + 4;
        next += 2 + 2 * static_cast<size_t>(font.u16(next));  // backtrack coverages
        next += 2 + 2 * static_cast<size_t>(font.u16(next));  // look-ahead coverages
        const uint16_t count = font.u16(next);
        for (size_t i = 0; i < glyphs.size() && i < count; ++i)
            out.push_back({{glyphs[i]}, font.u16(next + 2 + 2 * i)});
    }
}

// Walks the whole lookup list without looking at scripts or features, so glyphs behind optional
// features are found too. The order of the list is kept, and it decides which recipe names a glyph
// first.
std::vector<Substitution> read_gsub(const Bytes& font, size_t gsub)
{
    std::vector<Substitution> out;
    const size_t lookups = gsub + font.u16(gsub + 8);
    const uint16_t count = font.u16(lookups);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t lookup = lookups + font.u16(lookups + 2 + 2 * i);
        const uint16_t type = font.u16(lookup);
        const uint16_t tables = font.u16(lookup + 4);
        for (uint16_t t = 0; t < tables && font.has(lookup + 6 + 2 * t, 2); ++t)
            read_substitution(font, type, lookup + font.u16(lookup + 6 + 2 * t), out);
    }
    return out;
}

}  // namespace

std::optional<GlyphTexts> glyph_texts_of_font(std::string_view data, unsigned face)
{
    const Bytes font{data};
    const auto directory = directory_of(font, face);
    if (!directory)
        return std::nullopt;
    const auto cmap = table_of(font, *directory, "cmap");
    if (!cmap)
        return std::nullopt;
    GlyphTexts result;
    auto& texts = result.text;
    // A glyph of several characters reads as the lowest of them.
    for (auto [c, glyph] : read_cmap(font, cmap->first)) {
        result.glyph.emplace(c, glyph);
        texts.emplace(glyph, std::u32string(1, c));
    }
    const auto gsub = table_of(font, *directory, "GSUB");
    if (!gsub)
        return result;
    const auto substitutions = read_gsub(font, gsub->first);
    // A made glyph reads as the text of what it was made from, once all of that has a text; a
    // glyph made from made glyphs (a conjunct from a half form) waits for a later pass. Each
    // pass names at least one more glyph or ends the loop.
    for (bool named = true; named;) {
        named = false;
        for (const auto& made : substitutions) {
            // A text is never replaced, so the character map wins over substitutions, and
            // substitutions that form a cycle cannot keep the loop running.
            if (texts.count(made.to) != 0)
                continue;
            std::u32string text;
            bool known = true;
            for (uint16_t glyph : made.from) {
                auto it = texts.find(glyph);
                if (it == texts.end()) {
                    known = false;
                    break;
                }
                // Texts join in component order: if glyph 10 reads f and glyph 11 reads i, a
                // ligature from 10 and 11 reads fi.
                text += it->second;
            }
            if (!known)
                continue;
            texts.emplace(made.to, std::move(text));
            named = true;
        }
    }
    return result;
}

std::optional<InstalledFace> installed_font_file(const std::string& postscript_name)
{
    if (!FcInit())
        return std::nullopt;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postscript_name.c_str()));
    FcObjectSet* fields = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    // Listing returns only fonts that match the pattern, whereas fontconfig's matching call would
    // offer the nearest substitute, whose glyph ids would mean something else.
    FcFontSet* fonts = FcFontList(nullptr, pattern, fields);
    std::optional<InstalledFace> found;
    for (int i = 0; fonts && i < fonts->nfont && !found; ++i) {
        FcChar8* path = nullptr;
        int index = 0;
        // The low 16 bits are the face in a collection; the high ones name a variable font's
        // instance, whose glyphs are the default instance's.
        FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
        // The path belongs to the font set, so it is copied into the result before the set is
        // destroyed. An index of 0x20001 gives face 1.
        if (index >= 0 && FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &path) == FcResultMatch)
            found = InstalledFace{reinterpret_cast<const char*>(path), static_cast<unsigned>(index) & 0xFFFF};
    }
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(fields);
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace norva::exporting
