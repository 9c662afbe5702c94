#include "files/search_matcher.hpp"

#include <emmintrin.h>
#include <string.h>

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "files/unicode_text.hpp"

namespace norva::files {

namespace {

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Position of needle in hay at or after from, npos when absent. With fold, ASCII letters
// of hay compare without regard to case (needle is then lower-case).
size_t find_bytes(std::string_view hay, size_t from, std::string_view needle, bool fold)
{
    const size_t n = needle.size();
    if (n == 0 || hay.size() < n || from > hay.size() - n)
        return std::string_view::npos;
    auto letter = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
    auto same = [&](const char* p) {
        for (size_t k = 0; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(p[k]);
            if (fold && c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c + 32);
            if (c != static_cast<unsigned char>(needle[k]))
                return false;
        }
        return true;
    };
    const auto first = static_cast<unsigned char>(needle[0]);
    const auto last = static_cast<unsigned char>(needle[n - 1]);
    // Candidates agree on the first and the last byte; sixteen positions at a time.
    const __m128i first_v = _mm_set1_epi8(static_cast<char>(first));
    const __m128i last_v = _mm_set1_epi8(static_cast<char>(last));
    const __m128i first_fold = _mm_set1_epi8(fold && letter(first) ? 0x20 : 0);
    const __m128i last_fold = _mm_set1_epi8(fold && letter(last) ? 0x20 : 0);
    const char* data = hay.data();
    size_t i = from;
    for (; i + n - 1 + 16 <= hay.size(); i += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), first_fold);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1)), last_fold);
        unsigned mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first_v), _mm_cmpeq_epi8(b, last_v))));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (same(data + i + bit))
                return i + bit;
            mask &= mask - 1;
        }
    }
    for (; i + n <= hay.size(); ++i)
        if (same(data + i))
            return i;
    return std::string_view::npos;
}

size_t count_newlines(const char* p, size_t size)
{
    size_t count = 0, i = 0;
    const __m128i nl = _mm_set1_epi8('\n');
    for (; i + 16 <= size; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        count += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, nl)))));
    }
    for (; i < size; ++i)
        count += p[i] == '\n';
    return count;
}

// Calls visit for every line of content: a line ends at "\n" without one "\r" before it;
// the text after the last "\n" is a line when not empty.
template <class Visit>
void for_each_line(std::string_view content, Visit&& visit)
{
    uint32_t number = 0;
    size_t start = 0;
    while (start < content.size()) {
        const void* nl = std::memchr(content.data() + start, '\n', content.size() - start);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - content.data()) : content.size();
        std::string_view line = content.substr(start, end - start);
        if (nl && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!visit(++number, line))
            return;
        start = end + 1;
    }
}

}  // namespace

Result<std::unique_ptr<Matcher>> Matcher::create(const SearchQuery& query)
{
    auto matcher = std::make_unique<Matcher>();
    if (query.use_regex) {
        RE2::Options options;
        options.set_log_errors(false);
        const std::string pattern = query.case_sensitive ? query.keyword : "(?i)" + query.keyword;
        matcher->m_regex = std::make_unique<RE2>(pattern, options);
        if (!matcher->m_regex->ok())
            return fail(fmt::format("正则表达式无效: {}", matcher->m_regex->error()));
        return matcher;
    }
    matcher->m_fold = !query.case_sensitive;
    matcher->m_needle = matcher->m_fold ? lower_text(query.keyword) : query.keyword;
    matcher->m_needle_ascii = is_ascii(matcher->m_needle);
    matcher->m_needle_has_line_break = matcher->m_needle.find_first_of("\r\n") != std::string::npos;
    return matcher;
}

bool Matcher::matches(std::string_view text) const
{
    if (m_regex)
        return RE2::PartialMatch(text, *m_regex);
    if (!m_fold)
        return text.find(m_needle) != std::string_view::npos;
    if (is_ascii(text))
        return m_needle_ascii && find_bytes(text, 0, m_needle, true) != std::string_view::npos;
    return lower_text(text).find(m_needle) != std::string::npos;
}

bool Matcher::search_bytes(std::string_view content, const LineSink& sink) const
{
    if (m_regex || m_needle_has_line_break)
        return false;
    if (!m_fold) {
        search_whole(content, false, sink);
        return true;
    }
    // Lower-casing maps no character but A-Z, U+0130 and U+212A to ASCII, so an ASCII
    // keyword can be found by folding ASCII letters alone when the file holds neither.
    if (m_needle_ascii && content.find("\xC4\xB0") == std::string_view::npos &&
        content.find("\xE2\x84\xAA") == std::string_view::npos) {
        search_whole(content, true, sink);
        return true;
    }
    return false;
}

void Matcher::search(std::string_view content, const LineSink& sink) const
{
    if (search_bytes(content, sink))
        return;
    if (m_regex || m_needle_has_line_break) {
        for_each_line(content, [&](uint32_t number, std::string_view line) {
            return !matches(line) || sink(number, line);
        });
        return;
    }
    // Otherwise lower-case the whole file once to rule it out, then test line by line.
    if (lower_text(content).find(m_needle) == std::string::npos)
        return;
    for_each_line(content, [&](uint32_t number, std::string_view line) {
        return !matches(line) || sink(number, line);
    });
}

// Finds the keyword in the whole content and reports the line around each hit once.
void Matcher::search_whole(std::string_view content, bool fold, const LineSink& sink) const
{
    const char* data = content.data();
    uint32_t number = 1;
    size_t counted = 0;     // newlines before this offset are counted in number
    size_t line_start = 0;  // start of the line holding offset counted
    size_t from = 0;
    for (;;) {
        const size_t hit = find_bytes(content, from, m_needle, fold);
        if (hit == std::string_view::npos)
            return;
        const size_t newlines = count_newlines(data + counted, hit - counted);
        if (newlines) {
            number += static_cast<uint32_t>(newlines);
            line_start = static_cast<size_t>(
                             static_cast<const char*>(::memrchr(data + counted, '\n', hit - counted)) - data) +
                         1;
        }
        const void* nl = std::memchr(data + hit, '\n', content.size() - hit);
        const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) : content.size();
        std::string_view line = content.substr(line_start, end - line_start);
        if (nl && line.ends_with('\r'))
            line.remove_suffix(1);
        if (!sink(number, line) || !nl)
            return;
        from = counted = line_start = end + 1;
        ++number;
    }
}

}  // namespace norva::files
