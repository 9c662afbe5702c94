/*
 * Trims and measures Unicode white space and lower-cases UTF-8 text. Trimming rests on
 * leading_space, which trailing_space also uses to recognise a character at the end. Trimmed
 * results are views into the caller's bytes and must not outlive them, while lower_text returns a
 * string of its own.
 */
#include "files/unicode_text.hpp"

#include <glib.h>

namespace norva::files {

std::string lower_text(std::string_view text)
{
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return out;
    }
    // GLib's lower-casing ends its result at a NUL, so pieces between NULs go one by one.
    std::string out;
    // Only a first guess: lower-casing can lengthen text, as U+0130 grows from two bytes to three.
    out.reserve(text.size());
    for (;;) {
        const size_t nul = text.find('\0');
        // With no NUL left, this takes the whole rest. "É\0B" is lowered as "É" and "B", with the
        // NUL put back between them.
        const std::string_view piece = text.substr(0, nul);
        gchar* lowered = g_utf8_strdown(piece.data(), static_cast<gssize>(piece.size()));
        out += lowered ? lowered : std::string(piece);
        g_free(lowered);
        if (nul == std::string_view::npos)
            return out;
        out += '\0';
        text.remove_prefix(nul + 1);
    }
}

namespace {

// Length of the white-space character at the start of text, 0 when it is none.
size_t leading_space(std::string_view text)
{
    if (text.empty())
        return 0;
    const unsigned char c = static_cast<unsigned char>(text[0]);
    if (c == ' ' || (c >= '\t' && c <= '\r'))
        return 1;
    if (c < 0x80)
        return 0;
    static constexpr std::string_view spaces[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
        "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    for (auto space : spaces)
        if (text.starts_with(space))
            return space.size();
    return 0;
}

size_t trailing_space(std::string_view text)
{
    // The white-space characters known here take one to three bytes. For U+3000 (E3 80 80) the
    // tails of one and two bytes fail and the three-byte tail matches in full.
    for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        const auto tail = text.substr(text.size() - length);
        if (leading_space(tail) == length)
            return length;
    }
    return 0;
}

}  // namespace

size_t white_space_length(std::string_view text) { return leading_space(text); }

std::string_view trim_space(std::string_view text)
{
    while (size_t n = leading_space(text))
        text.remove_prefix(n);
    while (size_t n = trailing_space(text))
        text.remove_suffix(n);
    return text;
}

}  // namespace norva::files
