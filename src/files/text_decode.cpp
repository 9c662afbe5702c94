#include "files/text_decode.hpp"

#include "platform/large_buffer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace norva::files {

namespace gb18030 {
extern const uint16_t two_byte_index[23940];
extern const uint32_t four_byte_ranges[][2];
extern const size_t four_byte_range_count;
}  // namespace gb18030

namespace {

constexpr char replacement[] = "\xEF\xBF\xBD";

// Length of the run of ASCII bytes starting at p (at most end - p), eight bytes at a time.
inline size_t ascii_run(const unsigned char* p, const unsigned char* end)
{
    const unsigned char* start = p;
    while (end - p >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull)
            break;
        p += 8;
    }
    while (p < end && *p < 0x80)
        ++p;
    return static_cast<size_t>(p - start);
}

// Length of the well-formed UTF-8 sequence at p, or 0 when the bytes there are ill-formed;
// in that case *bad receives how many bytes form the maximal ill-formed subpart (at least 1).
inline size_t utf8_sequence(const unsigned char* p, const unsigned char* end, size_t* bad)
{
    const unsigned char lead = *p;
    size_t needed;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0)
            lower = 0xA0;
        else if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0)
            lower = 0x90;
        else if (lead == 0xF4)
            upper = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (size_t seen = 0; seen < needed; ++seen) {
        const unsigned char* q = p + 1 + seen;
        if (q >= end || *q < lower || *q > upper) {
            *bad = 1 + seen;
            return 0;
        }
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        const char bytes[] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 2);
    } else if (cp < 0x10000) {
        const char bytes[] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 3);
    } else {
        const char bytes[] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(bytes, 4);
    }
}

std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || text.size() - at < length)
        return {0, 1};
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return {0, 1};
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    return {c, length};
}

std::u32string code_points(std::string_view text)
{
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        auto [point, length] = code_point_at(text, i);
        out.push_back(point == 0 && text[i] != '\0' ? U'\uFFFD' : point);
        i += length;
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        p += ascii_run(p, end);
        if (p == end)
            break;
        size_t bad = 0;
        const size_t length = utf8_sequence(p, end, &bad);
        if (!length)
            return false;
        p += length;
    }
    return true;
}

std::string decode_utf8(std::string_view bytes)
{
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* p = begin;
    const auto* end = p + bytes.size();
    std::string out;
    out.reserve(bytes.size());
    platform::advise_huge_pages(out);
    const unsigned char* copied = p;  // start of the well-formed stretch not yet copied
    while (p < end) {
        p += ascii_run(p, end);
        if (p == end)
            break;
        size_t bad = 0;
        const size_t length = utf8_sequence(p, end, &bad);
        if (length) {
            p += length;
            continue;
        }
        out.append(reinterpret_cast<const char*>(copied), static_cast<size_t>(p - copied));
        out += replacement;
        p += bad;
        copied = p;
    }
    out.append(reinterpret_cast<const char*>(copied), static_cast<size_t>(end - copied));
    return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    platform::advise_huge_pages(out);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t units = bytes.size() / 2;
    char32_t lead_surrogate = 0;
    for (size_t i = 0; i < units; ++i) {
        const char32_t unit = big_endian ? (char32_t(p[2 * i]) << 8 | p[2 * i + 1])
                                         : (char32_t(p[2 * i + 1]) << 8 | p[2 * i]);
        if (lead_surrogate) {
            const char32_t lead = lead_surrogate;
            lead_surrogate = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
                continue;
            }
            out += replacement;  // the unit after an unpaired lead is read again below
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            lead_surrogate = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            out += replacement;
        else
            append_utf8(out, unit);
    }
    // A pending lead surrogate or an odd final byte end the stream with one U+FFFD.
    if (lead_surrogate || bytes.size() % 2)
        out += replacement;
    return out;
}

namespace {

// The BMP code point of a four-byte gb18030 pointer, or 0 when it has none.
char32_t gb18030_ranges_code_point(uint32_t pointer)
{
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
        return 0;
    if (pointer >= 189000)
        return 0x10000 + pointer - 189000;
    const auto* first = gb18030::four_byte_ranges;
    const auto* last = first + gb18030::four_byte_range_count;
    const auto* it = std::upper_bound(first, last, pointer,
                                      [](uint32_t value, const uint32_t(&range)[2]) { return value < range[0]; });
    --it;  // the first range starts at pointer 0
    return (*it)[1] + pointer - (*it)[0];
}

}  // namespace

namespace {

// UTF-8 output written through a pointer into room made ahead, for the byte-at-a-time loop of
// the gb18030 decoder (appending to a string costs a check and a call per character).
class Utf8Writer {
public:
    explicit Utf8Writer(size_t expected)
    {
        m_out.reserve(expected + 16);
        platform::advise_huge_pages(m_out);
        m_out.resize(m_out.capacity());
        m_at = m_out.data();
        m_end = m_out.data() + m_out.size();
    }
    // Makes room for n more bytes.
    void need(size_t n)
    {
        if (static_cast<size_t>(m_end - m_at) >= n)
            return;
        const size_t used = static_cast<size_t>(m_at - m_out.data());
        m_out.resize(std::max(m_out.size() * 2, used + n));
        m_at = m_out.data() + used;
        m_end = m_out.data() + m_out.size();
    }
    void bytes(const char* p, size_t n)
    {
        need(n);
        std::memcpy(m_at, p, n);
        m_at += n;
    }
    // A BMP code point (at most three bytes); room for four is made by the caller.
    void bmp(char32_t cp)
    {
        if (cp < 0x80) {
            *m_at++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *m_at++ = static_cast<char>(0xC0 | (cp >> 6));
            *m_at++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *m_at++ = static_cast<char>(0xE0 | (cp >> 12));
            *m_at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *m_at++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    void any(char32_t cp)
    {
        if (cp < 0x10000) {
            bmp(cp);
            return;
        }
        *m_at++ = static_cast<char>(0xF0 | (cp >> 18));
        *m_at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *m_at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *m_at++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    void replacement_character() { bmp(0xFFFD); }
    // Writes a pre-encoded character: its UTF-8 bytes in the low three bytes, its length in
    // the top byte (room for four is made by the caller).
    void encoded(uint32_t packed)
    {
        std::memcpy(m_at, &packed, 4);
        m_at += packed >> 24;
    }
    std::string take()
    {
        m_out.resize(static_cast<size_t>(m_at - m_out.data()));
        return std::move(m_out);
    }

private:
    std::string m_out;
    char* m_at = nullptr;
    char* m_end = nullptr;
};

}  // namespace

// The two-byte index with each code point already in UTF-8 (see Utf8Writer::encoded); 0 where
// the index has no code point.
const std::array<uint32_t, 23940>& encoded_two_byte_index()
{
    static const auto table = [] {
        std::array<uint32_t, 23940> packed{};
        for (size_t i = 0; i < packed.size(); ++i) {
            const char32_t cp = gb18030::two_byte_index[i];
            if (!cp)
                continue;
            std::string utf8;
            append_utf8(utf8, cp);
            uint32_t value = static_cast<uint32_t>(utf8.size()) << 24;
            for (size_t k = 0; k < utf8.size(); ++k)
                value |= uint32_t(static_cast<unsigned char>(utf8[k])) << (8 * k);
            packed[i] = value;
        }
        return packed;
    }();
    return table;
}

std::string decode_gb18030(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    const auto& two_byte = encoded_two_byte_index();
    Utf8Writer out(size + size / 2);
    size_t i = 0;
    while (i < size) {
        // The common case first: a mapped two-byte character.
        if (i + 1 < size && p[i] >= 0x81 && p[i] <= 0xFE && p[i + 1] >= 0x40 && p[i + 1] != 0x7F && p[i + 1] != 0xFF) {
            const unsigned second = p[i + 1];
            const uint32_t packed = two_byte[(p[i] - 0x81u) * 190u + (second - (second < 0x7F ? 0x40u : 0x41u))];
            if (packed) {
                out.need(4);
                out.encoded(packed);
                i += 2;
                continue;
            }
        }
        if (p[i] < 0x80 && (i + 1 >= size || p[i + 1] < 0x80)) {
            const size_t run = ascii_run(p + i, p + size);
            out.bytes(reinterpret_cast<const char*>(p + i), run);
            i += run;
            continue;
        }
        if (p[i] < 0x80) {
            out.need(1);
            out.bmp(p[i]);
            ++i;
            continue;
        }
        out.need(4);
        const unsigned char first = p[i];
        if (first == 0x80) {
            out.bmp(0x20AC);
            ++i;
            continue;
        }
        if (first == 0xFF) {
            out.replacement_character();
            ++i;
            continue;
        }
        // first is a lead byte 0x81..0xFE.
        if (i + 1 >= size) {
            out.replacement_character();
            break;
        }
        const unsigned char second = p[i + 1];
        if (second >= 0x30 && second <= 0x39) {
            // Four-byte form: lead, digit, lead-range byte, digit.
            const bool third_fits = i + 2 < size && p[i + 2] >= 0x81 && p[i + 2] <= 0xFE;
            if (i + 2 >= size || (third_fits && i + 3 >= size)) {
                out.replacement_character();  // the input ends inside the sequence
                break;
            }
            if (!third_fits || p[i + 3] < 0x30 || p[i + 3] > 0x39) {
                // The bytes after the lead are read again.
                out.replacement_character();
                i += 1;
                continue;
            }
            const unsigned char third = p[i + 2], fourth = p[i + 3];
            const uint32_t pointer = (first - 0x81u) * 12600u + (second - 0x30u) * 1260u + (third - 0x81u) * 10u +
                                     (fourth - 0x30u);
            const char32_t cp = gb18030_ranges_code_point(pointer);
            if (cp)
                out.any(cp);
            else
                out.replacement_character();
            i += 4;
            continue;
        }
        // Two-byte form.
        char32_t cp = 0;
        if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) {
            const unsigned offset = second < 0x7F ? 0x40 : 0x41;
            cp = gb18030::two_byte_index[(first - 0x81u) * 190u + (second - offset)];
        }
        if (cp) {
            out.bmp(cp);
            i += 2;
            continue;
        }
        out.replacement_character();
        // An ASCII second byte is read again as itself; any other is consumed.
        i += second < 0x80 ? 1 : 2;
    }
    return out.take();
}

}  // namespace norva::files
