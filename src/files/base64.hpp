// Standard base64 (RFC 4648, "+" and "/", "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace norva::files {

std::string base64_encode(std::string_view bytes);

// Strict decoding: only the alphabet, padding to a multiple of four characters required,
// unused bits of the last character zero. The error names what is wrong and where.
Result<std::string> base64_decode_strict(std::string_view text);

}  // namespace norva::files
