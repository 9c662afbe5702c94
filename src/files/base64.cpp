/*
 * Converts bytes to base64 text and back, three bytes to four symbols at a time through a 24-bit
 * integer. Both directions depend on one alphabet: the encoder indexes it, and the decoder uses a
 * reverse table built from it at compile time. The decoder stops at the first wrong group and
 * returns no partial output; empty input gives empty output both ways.
 */
#include "files/base64.hpp"

#include <array>
#include <cstdint>
#include <fmt/format.h>

namespace norva::files {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet stay at -1, so the decoder tells them from the symbol "A", whose
// value is 0, by a sign test.
constexpr std::array<int8_t, 256> make_values()
{
    std::array<int8_t, 256> values{};
    for (auto& v : values)
        v = -1;
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return values;
}
constexpr auto values = make_values();

}  // namespace

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest) {
        // The missing bytes count as zero bits: "A" (0x41) becomes 0x410000, whose first two
        // sextets are 16 and 16, giving "QQ==".
        const uint32_t v = uint32_t(p[i]) << 16 | (rest == 2 ? uint32_t(p[i + 1]) << 8 : 0);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> base64_decode_strict(std::string_view text)
{
    if (text.size() % 4 != 0)
        return fail(fmt::format("invalid length {} (not a multiple of 4)", text.size()));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int quad[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[i + k]);
            if (c == '=' && last && k >= 2) {
                quad[k] = 0;
                ++padding;
                continue;
            }
            // Once one "=" is seen only another may follow, so "QQ=A" fails at offset 3.
            if (padding || values[c] < 0)
                return fail(fmt::format("invalid symbol {}, offset {}", static_cast<int>(c), i + k));
            quad[k] = values[c];
        }
        const uint32_t v = uint32_t(quad[0]) << 18 | uint32_t(quad[1]) << 12 | uint32_t(quad[2]) << 6 | quad[3];
        // Leftover bits must be zero, so that each byte string has one accepted text: "QQ==" gives
        // 0x410000 and passes, "QR==" gives 0x411000 and fails at offset 1.
        if ((padding == 1 && (v & 0xFF)) || (padding == 2 && (v & 0xFFFF)))
            return fail(fmt::format("invalid last symbol {}, offset {}",
                                    static_cast<int>(static_cast<unsigned char>(text[i + 3 - padding])),
                                    i + 3 - padding));
        out += static_cast<char>(v >> 16);
        if (padding < 2)
            out += static_cast<char>((v >> 8) & 0xFF);
        if (padding < 1)
            out += static_cast<char>(v & 0xFF);
    }
    return out;
}

}  // namespace norva::files
