// Unicode text helpers of the file services: white space at the ends of a text and full
// lower-casing, for names, lines and search terms in UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norva::files {

// The text without white space (Unicode White_Space) at both ends.
std::string_view trim_space(std::string_view text);
// The length in bytes of the white-space character that starts the text, 0 when it is none.
size_t white_space_length(std::string_view text);

// Full Unicode lower-casing of UTF-8 text.
std::string lower_text(std::string_view text);

}  // namespace norva::files
