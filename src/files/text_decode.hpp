// Decoders that turn file bytes into UTF-8 text exactly as the WHATWG Encoding Standard's
// decoders do (replacement mode, no byte-order-mark handling of their own): malformed input
// becomes U+FFFD and never fails.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace norva::files {

// Whether the bytes are well-formed UTF-8 (an empty input is).
bool is_valid_utf8(std::string_view bytes);

// UTF-8 with every maximal ill-formed subsequence replaced by U+FFFD.
std::string decode_utf8(std::string_view bytes);

// UTF-16 of the given byte order; an odd final byte or an unpaired surrogate becomes U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian);

// gb18030 (GBK-compatible two-byte and four-byte sequences, 0x80 as U+20AC).
std::string decode_gb18030(std::string_view bytes);

// Appends a code point to UTF-8 text.
void append_utf8(std::string& out, char32_t code_point);

// The code point of the UTF-8 sequence at `at` and its length in bytes; a byte that starts no
// whole sequence reads as code point 0 of length 1.
std::pair<char32_t, size_t> code_point_at(std::string_view text, size_t at);

// The code points of UTF-8 text; a byte that starts no whole sequence reads as U+FFFD.
std::u32string code_points(std::string_view text);

}  // namespace norva::files
