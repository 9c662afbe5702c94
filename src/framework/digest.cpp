/*
 * Hashes bytes with libsodium and writes bytes as hexadecimal; sha256_hex chains the two.
 */
#include "framework/digest.hpp"

#include <sodium.h>

namespace norva::fw {

std::array<uint8_t, 32> sha256(std::string_view bytes)
{
    std::array<uint8_t, 32> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
}

std::string to_hex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // The high four bits come first: byte 171 gives digits 10 and 11, written "ab".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes)
{
    auto digest = sha256(bytes);
    return to_hex(digest.data(), digest.size());
}

}  // namespace norva::fw
