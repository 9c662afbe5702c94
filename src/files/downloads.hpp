// Downloads: the diagram script into its cache folder in the application-data folder, and
// single files from the maker's server; plus the folder-writability probe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/asset_scope.hpp"
#include "framework/config.hpp"
#include "framework/result.hpp"
#include "platform/services.hpp"

namespace norva::files {

// Where downloads may come from and how long they may take.
struct DownloadSources {
    std::string maker_prefix;                   // "https://{maker host}/"
    std::vector<std::string> mermaid_prefixes;  // the maker's prefix, then the mirrors
    std::vector<std::string> mermaid_sha256;    // digests of the diagram scripts accepted
    std::chrono::milliseconds mermaid_timeout{10'000};
    std::chrono::milliseconds file_timeout{60'000};
    // Size bounds: an answer past them is cut off and refused, never held whole in memory.
    // The pinned diagram script is about 3 MB; a portable package stays far below its bound.
    uint64_t mermaid_max_bytes = 16ull * 1024 * 1024;
    uint64_t file_max_bytes = 512ull * 1024 * 1024;
    // The minisign public key (base64 of the key file) that signed downloads verify against.
    std::string pubkey;
    // The running program's version: a package of a version not newer is never fetched.
    std::string running_version;
};

DownloadSources download_sources(const fw::Config& config);

// The application-data folder, or the message for a folder that is not known.
Result<std::filesystem::path> app_data_folder(const std::filesystem::path& app_data_dir);
// The diagram-script folder: "mermaid" in the application-data folder.
std::filesystem::path mermaid_dir(const std::filesystem::path& app_data_dir);

// Downloads the diagram script at `url` (a trusted source) into the script folder, checks
// its digest against the accepted list, saves it and admits it to the local-file scope.
// Replies the saved path.
Result<std::string> download_mermaid(const std::string& url, const std::filesystem::path& app_data_dir,
                                     const DownloadSources& sources, fw::AssetScope& assets);
// The script folder's path, created / as it is.
Result<std::string> ensure_cache_dir(const std::filesystem::path& app_data_dir);
Result<std::string> get_cache_dir(const std::filesystem::path& app_data_dir);
// The file name every download of the diagram script is saved under; the cache holds no other.
inline constexpr std::string_view mermaid_file_name = "mermaid.min.js";
// The cached script "mermaid.min.js" when it is a regular file whose SHA-256 is one of the
// accepted digests (checked at every call: the page runs this file), admitted to the
// local-file scope; nothing otherwise.
std::optional<std::string> get_mermaid_cache(const std::filesystem::path& app_data_dir, fw::AssetScope& assets,
                                             const std::vector<std::string>& accepted_sha256);

// Where download_file saves: `save_dir` (created when missing), else the executable's
// folder when writable, else the user's Downloads folder, else the current folder.
struct SaveFolderFacts {
    std::optional<std::filesystem::path> exe_dir;
    platform::Environment& env;
    uint32_t pid;
    // The running program's own file, which a download never replaces.
    std::optional<std::filesystem::path> exe_path = std::nullopt;
    // The running program's permission bits, which the saved file gets; nothing keeps the
    // mode the file was created with.
    std::optional<mode_t> program_mode = std::nullopt;
};
Result<std::filesystem::path> choose_save_folder(const std::optional<std::string>& save_dir, const SaveFolderFacts& facts);

// Downloads one file from the maker's server, following redirects only while they stay on
// it. With a `signature` (the base64 of a ".minisig" text) the body must verify against the
// configured key, and its trusted comment must name `version` (the version offered), before
// anything is written. A target that is the running program's file is refused. The body is written under a temporary name and
// renamed into place, so a failed download leaves no partial file and an older file of the
// same name as it was. Replies the path.
Result<std::string> download_file(const std::string& url, const std::optional<std::string>& save_dir,
                                  const DownloadSources& sources, const SaveFolderFacts& facts,
                                  const std::optional<std::string>& signature = std::nullopt,
                                  const std::optional<std::string>& version = std::nullopt);

// Whether `dir` is an existing folder in which a file can be created (a probe file named
// ".norva_write_probe_{pid}" is written and removed again).
bool can_write_dir(const std::string& dir, uint32_t pid);

}  // namespace norva::files
