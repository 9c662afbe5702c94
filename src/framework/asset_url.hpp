// Addresses of the local-file scheme ("asset://localhost/<percent-encoded path>", as the
// page's convertFileSrc writes them) and the content types the scheme answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norva::fw {

inline constexpr const char* asset_scheme = "asset";

// The file path an address of the local-file scheme names (any host; the part after the
// host and "/" percent-decoded, up to a "?" or "#"); none for another address or a bad escape.
std::optional<std::string> asset_url_path(std::string_view uri);

// The content type served for a file, by its lower-cased extension.
std::string_view asset_content_type(std::string_view path);

// The largest image the app reads (through the local-file scheme or as a data URL): an image
// is held whole in memory, and its data URL is a third larger again.
inline constexpr uint64_t image_size_limit = 64ull << 20;

// The refusal of an image of `size` bytes, larger than image_size_limit.
std::string image_too_large_text(uint64_t size);

}  // namespace norva::fw
