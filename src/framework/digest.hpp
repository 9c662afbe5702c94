// SHA-256 (libsodium) and lower-case hexadecimal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace norva::fw {

std::array<uint8_t, 32> sha256(std::string_view bytes);
std::string to_hex(const uint8_t* bytes, size_t count);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace norva::fw
