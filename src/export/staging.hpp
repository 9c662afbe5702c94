// Staging of an export page: the page text with the host's additions, written into a
// private folder of its own in the temporary-files folder, from which the export and
// preview views load it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace norva::exporting {

// Page-to-host messages: the loaded marker (followed by the outline JSON) and the close text.
inline constexpr std::string_view loaded_marker = "__norva_loaded__";
inline constexpr std::string_view close_message = "__norva_close__";

// Whether a page's message is its loaded message: the marker, then the outline JSON (or
// nothing), compared byte for byte.
inline bool is_loaded_message(std::string_view text) { return text.starts_with(loaded_marker); }

// Posts the loaded marker and the page's outline once the page (and its paginator) has loaded.
extern const std::string_view loaded_script;
// The preview's close control (a pill button in the top right corner) and its Escape key.
extern const std::string_view preview_close_block;

// Inserts `addition` before the last "</body>" of the page (byte for byte, case-sensitive),
// or appends it when the page has none.
void insert_before_body_end(std::string& page, std::string_view addition);

// "norva-export-{pid}-{millis}".
std::string staging_folder_name(uint32_t pid, int64_t millis_since_1970);

// Milliseconds since 1970 from the system clock; 0 for a clock set before 1970.
int64_t wall_clock_millis();

// The preview window's inner size in logical pixels, from the primary monitor's full size in
// physical pixels and its scale factor (980 x 900 without a monitor).
struct PreviewSize {
    double width;
    double height;
};
PreviewSize preview_size(std::optional<std::pair<double, double>> monitor_pixels, double scale);

// Adds the host's scripts to the page (the close control too for a preview) and writes it
// as "export.html" into a new staging folder under `temp_dir`. Answers the folder, or
// "准备导出临时文件失败: {}".
Result<std::filesystem::path> stage_page(std::string page, bool preview, const std::filesystem::path& temp_dir);

// The file a staged view may read for a request path ("/export.html"): inside `folder`
// only, never above it. Nothing when the path escapes the folder or names no file there.
std::optional<std::filesystem::path> staged_file(const std::filesystem::path& folder, std::string_view request_path);

// The reply to a staged view's request for one of its files: the file's bytes with their
// content type, or an error when the file cannot be read (gone since the check: 404; any
// other failure: 500 with the system's error text), never an empty page.
struct StagedReply {
    int status;
    std::string content_type;
    std::string body;
};
StagedReply staged_reply(const std::filesystem::path& file);

// Removes a staging folder with everything in it; failures are ignored.
void remove_staging(const std::filesystem::path& folder);

}  // namespace norva::exporting
