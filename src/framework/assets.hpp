// The front end's build output, embedded in the executable brotli-compressed and keyed by
// absolute path ("/index.html", "/_app/immutable/...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norva::fw {

struct EmbeddedAsset {
    std::string_view path;
    std::span<const uint8_t> compressed;
    size_t size;  // decompressed length
};

std::span<const EmbeddedAsset> embedded_assets();

struct Asset {
    std::string content_type;
    std::string bytes;
};

// Looks the path up (a trailing "/" or an unknown route without an extension serves
// "/index.html", the one page every window shows) and decompresses it.
std::optional<Asset> load_asset(std::string_view path, std::span<const EmbeddedAsset> table = embedded_assets());

// Content type by file extension.
std::string content_type_for(std::string_view path);

}  // namespace norva::fw
