// The local-file scheme: serves the files a command admitted to the asset scope, readable
// from the app's pages (fetch and canvas included) and refused for every other file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "framework/asset_scope.hpp"
#include "framework/gtk/file_stream.hpp"
#include "framework/gtk/gtk_app.hpp"

namespace norva::fw::gtk {

// The scheme's answer for an admitted file: its body, or a stream of it.
struct AssetReply {
    int status = 200;
    std::string content_type;
    std::string body;
    // A file served as the engine reads it (`body` is then empty), `size` bytes.
    StreamPtr stream;
    uint64_t size = 0;
};

// Reads an admitted file for the scheme: its content; 404 for anything but a readable
// regular file; 413 with image_too_large_text when it holds more than `limit` bytes (found
// from its size before reading, or while reading a file that grew). A file read with a limit
// may be shown as an image: 413 with the reason when the image check refuses it. Such a
// file, unless it is an SVG image (checked on its whole text), is checked by its header and,
// past `streamed_asset_bytes`, answered as a stream of the size it was checked at: a document
// of large photos never has them whole in this process.
AssetReply read_asset(const std::string& path, std::optional<uint64_t> limit);

// The size past which an image file is streamed rather than read whole.
inline constexpr uint64_t streamed_asset_bytes = 1u << 20;

// Registers "asset" on the app's web context as a secure, CORS-enabled scheme.
void register_asset_scheme(GtkApp& app, const AssetScope& scope);

}  // namespace norva::fw::gtk
