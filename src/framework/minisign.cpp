/*
 * Decodes the base64 text of key and signature files, checks the Ed25519 signatures with libsodium
 * and hands back the trusted comment. A parsed key supplies the id and public key that
 * verification uses, and a hasher fed chunk by chunk can supply the message hash. The comment is
 * returned only after both signatures pass, so the version search is meant to run on that returned
 * text.
 */
#include "framework/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace norva::fw {

namespace {

std::optional<std::string> decode_base64(std::string_view text)
{
    if (sodium_init() < 0)
        return std::nullopt;
    // An upper bound: four characters give three bytes, and the extra three cover a partial last
    // group. A 56-character key line gets 45 bytes of room and decodes to 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium can stop at a character it does not know and still report
    // success, so the end is compared to refuse trailing characters.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

// The views point into the given text, which must outlive them. A final newline adds no empty
// line: "a\nb\n" gives two lines.
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

std::optional<MinisignKey> parse_minisign_key(std::string_view encoded)
{
    auto text = decode_base64(encoded);
    if (!text)
        return std::nullopt;
    auto lines = split_lines(*text);
    std::string_view key_line;
    // A bare key line decodes to binary without the comment prefix, so the input itself is then
    // the key line.
    if (lines.size() >= 2 && lines[0].starts_with(untrusted_prefix))
        key_line = lines[1];
    else
        key_line = encoded;
    auto raw = decode_base64(key_line);
    // Two bytes of algorithm, eight of key id and 32 of public key make 42.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return std::nullopt;
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.public_key.data(), raw->data() + 10, 32);
    return key;
}

MinisignHasher::MinisignHasher()
{
    static_assert(sizeof(crypto_generichash_state) <= sizeof(m_state));
    // Hashing works whether or not the library's start succeeds (a failed one leaves it on its
    // portable code), so the outcome is not looked at.
    [[maybe_unused]] const int started = sodium_init();
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(m_state), nullptr, 0, 64);
}

void MinisignHasher::update(std::string_view chunk)
{
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(m_state),
                              reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
}

MinisignPrehash MinisignHasher::finish()
{
    MinisignPrehash hash{};
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(m_state), hash.data(), hash.size());
    return hash;
}

Result<std::string> minisign_verify(const MinisignKey& key, std::string_view signature_base64, std::string_view message,
                                    const MinisignPrehash* prehash)
{
    if (sodium_init() < 0)
        return fail("signature library unavailable");
    auto text = decode_base64(signature_base64);
    if (!text)
        return fail("signature is not base64");
    auto lines = split_lines(*text);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return fail("signature file is malformed");

    auto signature = decode_base64(lines[1]);
    if (!signature || signature->size() != 74)
        return fail("signature line is malformed");
    bool prehashed;
    if (signature->compare(0, 2, "ED") == 0)
        prehashed = true;
    else if (signature->compare(0, 2, "Ed") == 0)
        prehashed = false;
    else
        return fail("unknown signature algorithm");
    // Comparing ids gives a wrong key its own message; the proof is the Ed25519 check below.
    if (std::memcmp(signature->data() + 2, key.key_id.data(), 8) != 0)
        return fail("signature was made with another key");
    const auto* sig = reinterpret_cast<const unsigned char*>(signature->data() + 10);

    bool valid;
    // A given prehash is used only for "ED", and the message is then not read. "Ed" signs the
    // message bytes themselves, so the whole message is needed there even when a prehash is
    // passed.
    if (prehashed) {
        MinisignPrehash hash;
        if (prehash) {
            hash = *prehash;
        } else {
            MinisignHasher hasher;
            hasher.update(message);
            hash = hasher.finish();
        }
        valid = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.public_key.data()) == 0;
    } else {
        valid = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                            key.public_key.data())
                == 0;
    }
    if (!valid)
        return fail("signature does not match the content");

    std::string_view comment = lines[2].substr(trusted_prefix.size());
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64)
        return fail("global signature is malformed");
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix. This ties the two together: a comment copied from another signature fails here.
    std::string signed_comment(sig, sig + 64);
    signed_comment.append(comment);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                    key.public_key.data())
        != 0)
        return fail("trusted comment does not match its signature");
    return std::string(comment);
}

bool trusted_comment_names_version(std::string_view comment, std::string_view version)
{
    if (version.empty())
        return false;
    std::string wanted = "version:" + std::string(version);
    size_t at = 0;
    // Whole fields are compared, so version 1.2 is not found in "version:1.2.3". After the last
    // field, the next start lies one past the comment's size, which ends the loop.
    while (at <= comment.size()) {
        size_t end = comment.find_first_of("\t ", at);
        if (end == std::string_view::npos)
            end = comment.size();
        if (comment.substr(at, end - at) == wanted)
            return true;
        at = end + 1;
    }
    return false;
}

}  // namespace norva::fw
