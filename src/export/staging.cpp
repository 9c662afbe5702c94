/*
 * Puts an HTML page on disk for a web view and answers that view's requests for it. stage_page
 * adds the scripts, creates a fresh folder and writes the page there; the folder path it returns
 * is what ties the later steps together, as nothing is remembered between calls. staged_file turns
 * a request path into a file under that folder, and staged_reply reads that file into a status,
 * type and body. remove_staging comes last, since requests stop resolving once the folder is gone.
 */
#include "export/staging.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "framework/assets.hpp"
#include "platform/system_error.hpp"
#include "platform/whole_file.hpp"

namespace norva::exporting {

namespace fs = std::filesystem;

// The marker is spelled out here and must stay equal to loaded_marker, which is_loaded_message
// compares against. A page without an outline posts the marker followed by "[]".
const std::string_view loaded_script =
    "<script>window.addEventListener('load',function(){try{var o=window.__norvaOutline||[];"
    "window.chrome.webview.postMessage('__norva_loaded__'+JSON.stringify(o))}catch(e){}});</script>";

// Both posted texts must stay equal to close_message. The print media rule keeps the button off
// paper.
const std::string_view preview_close_block =
    "<style>\n"
    "#norva-print-close{position:fixed;right:16px;top:16px;z-index:2147483647;display:inline-flex;align-items:"
    "center;\n"
    "padding:8px 16px;border-radius:999px;border:1px solid rgba(0,0,0,.12);background:#fff;color:#333;\n"
    "font:13px/1.2 system-ui,'Segoe UI','Microsoft YaHei',sans-serif;box-shadow:0 2px 10px rgba(0,0,0,.18);"
    "cursor:pointer}\n"
    "#norva-print-close:hover{background:#f2f3f5}\n"
    "@media print{#norva-print-close{display:none}}\n"
    "</style>\n"
    "<button id=\"norva-print-close\" type=\"button\" "
    "onclick=\"window.chrome.webview.postMessage('__norva_close__')\">\u2715 关闭预览</button>\n"
    "<script>document.addEventListener('keydown',function(e){if(e.key==='Escape'){try{"
    "window.chrome.webview.postMessage('__norva_close__')}catch(x){}}});</script>";

void insert_before_body_end(std::string& page, std::string_view addition)
{
    // Searching from the end skips a "</body>" quoted earlier, say in a script. A second insertion
    // lands after the first, because the tag has moved behind it.
    size_t at = page.rfind("</body>");
    if (at == std::string::npos)
        page.append(addition);
    else
        page.insert(at, addition);
}

std::string staging_folder_name(uint32_t pid, int64_t millis_since_1970)
{
    return fmt::format("norva-export-{}-{}", pid, millis_since_1970);
}

int64_t wall_clock_millis()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return std::max<int64_t>(millis, 0);
}

PreviewSize preview_size(std::optional<std::pair<double, double>> monitor_pixels, double scale)
{
    if (!monitor_pixels)
        return {980, 900};
    // Written as a negation so that NaN also falls back to 1.0, as zero and negative scales do.
    if (!(scale > 0))
        scale = 1.0;
    // A 1920 x 1080 monitor at scale 1.5 gives 1280 - 60 = 1220, capped to 980, and 720 - 100 =
    // 620, kept.
    double width = std::min(std::max(monitor_pixels->first / scale - 60, 640.0), 980.0);
    double height = std::min(std::max(monitor_pixels->second / scale - 100, 480.0), 900.0);
    return {width, height};
}

namespace {

Result<void> write_all(const fs::path& file, std::string_view bytes)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(platform::system_error_text(errno));
    // write may take only part of the bytes, so the loop goes on with the rest; an empty page
    // leaves an empty file.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, because close may overwrite errno.
            int error = errno;
            ::close(fd);
            return fail(platform::system_error_text(error));
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        return fail(platform::system_error_text(errno));
    return {};
}

}  // namespace

Result<fs::path> stage_page(std::string page, bool preview, const fs::path& temp_dir)
{
    insert_before_body_end(page, loaded_script);
    if (preview)
        insert_before_body_end(page, preview_close_block);

    std::error_code error;
    fs::create_directories(temp_dir, error);
    if (error)
        return fail("准备导出临时文件失败: " + platform::system_error_text(error.value()));
    // Every staged page gets a folder of its own: two exports started in the same millisecond
    // take the next free suffix instead of sharing (and later removing) one folder.
    const std::string base = staging_folder_name(static_cast<uint32_t>(::getpid()), wall_clock_millis());
    fs::path folder;
    for (int attempt = 0;; ++attempt) {
        folder = temp_dir / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
        // False without an error means the directory already exists, so the next suffix is tried;
        // a real error ends the loop below.
        if (fs::create_directory(folder, error))
            break;
        if (error)
            return fail("准备导出临时文件失败: " + platform::system_error_text(error.value()));
    }
    auto written = write_all(folder / "export.html", page);
    if (!written)
        return fail("准备导出临时文件失败: " + written.error());
    return folder;
}

std::optional<fs::path> staged_file(const fs::path& folder, std::string_view request_path)
{
    // Escapes are decoded first so that "%2e%2e" is seen as what it is; an encoded "/" or a
    // NUL byte is refused outright.
    gchar* decoded = g_uri_unescape_string(std::string(request_path).c_str(), "/");
    if (!decoded)
        return std::nullopt;
    std::string path(decoded);
    g_free(decoded);
    fs::path relative;
    // "/export.html" splits into "/" and "export.html". The root part must be dropped, since
    // appending an absolute path to folder would replace folder.
    for (const auto& part : fs::path(path)) {
        if (part == "/" || part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        relative /= part;
    }
    // A request such as "/" or "/." names the folder itself, not a file.
    if (relative.empty())
        return std::nullopt;
    fs::path file = folder / relative;
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

StagedReply staged_reply(const fs::path& file)
{
    auto content = platform::read_whole_file(file);
    if (content)
        return {200, fw::content_type_for(file.string()), std::move(content).value()};
    if (content.error().code == ENOENT)
        return {404, "text/plain", "not found"};
    return {500, "text/plain; charset=utf-8", content.error().text()};
}

void remove_staging(const fs::path& folder)
{
    std::error_code ignored;
    // The error_code overload reports failures through its argument instead of throwing a
    // filesystem error.
    fs::remove_all(folder, ignored);
}

}  // namespace norva::exporting
