// The plain file commands of the pages: read, decode, save, list one folder, modification
// time, images as data URLs, writes from base64, and the executable's folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/atomic_write.hpp"
#include "files/piece_writes.hpp"
#include "framework/asset_scope.hpp"
#include "framework/json.hpp"
#include "framework/result.hpp"

namespace norva::files {

// Folder names the folder listing skips and the folder searches never enter.
inline constexpr std::array<std::string_view, 8> search_skip_dirs = {
    "node_modules", ".git", "release", "target", "dist", ".obsidian", "__pycache__", ".vscode"};
bool is_skipped_dir(std::string_view name);

// The largest file read_text_file accepts.
inline constexpr uint64_t text_file_limit = 33554432;

struct FolderEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
};
Json to_json(const FolderEntry& entry);

struct DecodedText {
    std::string text;
    std::string encoding;
};
Json to_json(const DecodedText& decoded);

// Picks the decoding of file bytes: byte-order marks, then UTF-8, else gb18030.
DecodedText decode_text(std::string&& content);

Result<std::string> read_markdown_file(const std::string& path);
// A Markdown file for a page: its text, or, for a regular file of at least `by_address_from`
// bytes, nothing: the file is then admitted to `scope` and the page loads it through the
// local-file scheme in pieces (a multi-megabyte reply is taken in by the page in one long task).
Result<std::optional<std::string>> read_markdown_for_page(fw::AssetScope& scope, const std::string& path,
                                                          std::optional<uint64_t> by_address_from);
// The text of a Markdown file's first bytes (at most `max_bytes`, cut back to the end of the
// last whole UTF-8 sequence); none when they cannot be read or are not UTF-8. A page that loads
// the file by address shows its first screen from this while the rest arrives.
std::optional<std::string> read_markdown_head(const std::string& path, uint64_t max_bytes);
Result<DecodedText> read_text_file(const std::string& path);
Result<void> save_file(const std::string& path, std::string_view content,
                       const WriteCalls& calls = system_write_calls());
Result<std::vector<FolderEntry>> list_dir(const std::string& path);
Result<int64_t> get_file_mtime(const std::string& path);
Result<std::string> read_file_base64(const std::string& path);
Result<void> save_file_base64(const std::string& path, std::string_view data_base64);

// Adds the image file as a data URL to a piece-wise write, read and encoded a few megabytes at
// a time (never whole, in memory or on the bridge); an image that cannot be embedded (not an
// image by its name, unreadable, past a bound) adds `fallback` instead, the address it had.
// Answers where the write ends now.
Result<uint64_t> append_image_data_url(PieceWrites& writes, uint64_t id, uint64_t offset, const std::string& path,
                                       std::string_view fallback);

// What an image file is read in for `append_image_data_url`: 3 MB, a whole number of base64
// groups, so that the parts join into one text.
inline constexpr size_t image_data_url_read_bytes = 3u << 20;

// Hands the image file to `sink` as a data URL a part at a time (its prefix, then the base64 of
// each read of at most `image_data_url_read_bytes`), or `fallback` whole when it cannot be
// embedded: what `append_image_data_url` adds.
Result<void> produce_image_data_url(const std::string& path, std::string_view fallback, const PieceWrites::Sink& sink);

// The MIME type of an image file name by its lower-cased extension, none when not an image.
std::optional<std::string_view> image_mime_type(std::string_view path);

}  // namespace norva::files
