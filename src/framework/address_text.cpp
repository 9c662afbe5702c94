/*
 * Compares and decodes address text byte by byte, folding only ASCII letters whatever the locale;
 * percent_decoded gets its digit values from hex_digit.
 */
#include "framework/address_text.hpp"

#include <algorithm>

namespace norva::fw {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool starts_with_ascii_case(std::string_view text, std::string_view prefix)
{
    // The size test comes first because std::equal reads prefix.size() characters from text. Only
    // text is folded, so a capital letter in prefix never matches.
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
               return p == static_cast<char>(t >= 'A' && t <= 'Z' ? t | 0x20 : t);
           });
}

bool equals_ascii_case(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::optional<std::string> percent_decoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // "%4" at the end stops here, while "%41" just fits.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // "%4a" gives 4 * 16 + 10 = 74, the letter "J".
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace norva::fw
