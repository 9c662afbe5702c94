// The matcher of a folder search: a keyword (found sixteen bytes at a time, ASCII letters
// folded when the search ignores case, full Unicode lower-casing where the text needs it) or
// an RE2 pattern (linear time, so a user's pattern cannot hang a search), tested against one
// name or line, or run over a whole file's content.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "files/folder_search.hpp"
#include "framework/result.hpp"

namespace norva::files {

// Receives the matching lines of one file; returns false to stop reading the file.
using LineSink = std::function<bool(uint32_t line, std::string_view text)>;

class Matcher {
public:
    // The matcher of a query's keyword; an invalid pattern is refused ("正则表达式无效: …").
    static Result<std::unique_ptr<Matcher>> create(const SearchQuery& query);

    // Whether one line or name matches.
    bool matches(std::string_view text) const;

    // Reports every matching line of a file's (valid UTF-8) content, in order.
    void search(std::string_view content, const LineSink& sink) const;

    // The same for any bytes when the keyword is found by its bytes alone (no pattern, and
    // no lower-casing beyond ASCII letters for this content): true once the lines were
    // reported; false, having reported nothing, when the content needs `search`.
    bool search_bytes(std::string_view content, const LineSink& sink) const;

private:
    void search_whole(std::string_view content, bool fold, const LineSink& sink) const;

    std::unique_ptr<RE2> m_regex;
    std::string m_needle;
    bool m_fold = false;
    bool m_needle_ascii = true;
    bool m_needle_has_line_break = false;
};

}  // namespace norva::files
