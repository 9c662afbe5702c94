// The PDF bookmark writer: turns the heading list that an export page reports into a
// nested document outline inside the printed PDF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace norva::exporting {

// One heading of the page: its text, its level (1 for h1) and the PDF page it stands on.
struct OutlineItem {
    std::string title;
    uint32_t level = 0;
    uint32_t page = 0;
};

// Reads the page's outline text: a JSON array whose elements are {title, level, page}
// objects (further keys skipped, a repeated key refused) or [title, level, page] arrays;
// level and page are unsigned 32-bit integers. The error names the fault.
Result<std::vector<OutlineItem>> parse_outline(std::string_view text);

// Adds the outline to the PDF at `path`: every item becomes a bookmark that goes to its page,
// nested by level, and the catalog opens with the outline shown; and maps the glyphs named by the
// fonts' ToUnicode maps to what was written, shaping the page's `words` (words_of_page) with the
// fonts again (see to_unicode.hpp). The document is
// written beside `path` and then replaces it, as a save does. With no bookmark to add and no map to
// change the file is left untouched. Failures are the user-facing message texts.
Result<void> add_pdf_outline(const std::string& path, std::string_view outline_text,
                             const std::vector<std::u32string>& words = {});

}  // namespace norva::exporting
