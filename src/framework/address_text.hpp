// Small readings of address text shared by the schemes and the image checks: hexadecimal
// digits, prefixes and names compared without regard to ASCII case, and percent escapes decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva::fw {

// The value of a hexadecimal digit, or -1.
int hex_digit(char c);

// Whether `text` starts with `prefix` (written in lower case), ASCII letters compared without case.
bool starts_with_ascii_case(std::string_view text, std::string_view prefix);

// Whether `a` and `b` are equal, ASCII letters compared without case.
bool equals_ascii_case(std::string_view a, std::string_view b);

// The text with every "%XX" escape decoded; none for a "%" not followed by two hexadecimal digits.
std::optional<std::string> percent_decoded(std::string_view text);

}  // namespace norva::fw
