// Minisign signature checks (libsodium): Ed25519 over the message ("Ed", legacy) or over its
// BLAKE2b-512 hash ("ED", prehashed), then the global signature over the signature and the
// trusted comment. Keys and signatures arrive as the base64 of their files' text, the form
// update manifests and the configuration carry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace norva::fw {

struct MinisignKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> public_key{};
};

// The BLAKE2b-512 hash a prehashed signature covers.
using MinisignPrehash = std::array<uint8_t, 64>;

// Reads a public key given as the base64 of a key file's text (an untrusted comment line,
// then the key line), or as the key line alone. Nothing for anything malformed.
std::optional<MinisignKey> parse_minisign_key(std::string_view encoded);

// Incremental BLAKE2b-512 for downloads that hash while they stream.
class MinisignHasher {
public:
    MinisignHasher();
    void update(std::string_view chunk);
    MinisignPrehash finish();

private:
    alignas(64) unsigned char m_state[384];
};

// Checks a signature (the base64 of a ".minisig" file's text) over `message`. `prehash`, when
// given, is the message's BLAKE2b-512 (saves hashing it again). Replies the trusted comment.
Result<std::string> minisign_verify(const MinisignKey& key, std::string_view signature_base64, std::string_view message,
                                    const MinisignPrehash* prehash = nullptr);

// Whether the trusted comment names this version as one of its tab- or blank-separated
// "version:{v}" fields.
bool trusted_comment_names_version(std::string_view comment, std::string_view version);

}  // namespace norva::fw
