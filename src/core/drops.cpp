/*
 * Sorts dropped paths by extension: images are gathered into one event for the window they landed
 * on, while the other accepted files become one tab event each, and only for window "main". Paths
 * in neither list are skipped silently. Both tests share `extension_of`, whose empty result
 * matches neither list.
 */
#include "core/drops.hpp"

#include <algorithm>

#include "framework/single_instance.hpp"

namespace norva::core {

const std::vector<std::string_view>& drop_extensions()
{
    static const std::vector<std::string_view> list = {
        "md",   "txt",  "js",   "mjs",  "cjs",   "jsx",  "ts",   "tsx",  "py",         "json",
        "jsonc", "html", "htm",  "xhtml", "svg",  "css",  "java", "c",    "h",          "cpp",
        "cc",   "cxx",  "hpp",  "hxx",  "go",    "yaml", "yml",  "php",  "rs",         "sql",
        "sh",   "bash", "zsh",  "ps1",  "cs",    "swift", "kt",  "kts",  "lua",        "toml",
        "ini",  "conf", "cfg",  "properties", "rb", "diff", "patch", "log", "csv",    "tsv",
    };
    return list;
}

namespace {

// The lower-case extension of the file name, or "" (none, a leading dot, not UTF-8).
std::string extension_of(std::string_view path)
{
    // The folder part goes first, so a dot in it cannot pass for the name's own:
    // `/a/b.c/Read.Me.MD` gives `md`, `/a/b.c/notes` gives "". In `.bashrc` the only dot is at
    // position 0, which counts as no extension.
    size_t slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string extension(name.substr(dot + 1));
    // `notes.` has nothing after its dot. Text that sanitizing would alter is not valid UTF-8 and
    // is refused here.
    if (extension.empty() || fw::sanitize_utf8(extension) != extension)
        return {};
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

}  // namespace

bool is_supported_extension(std::string_view path)
{
    std::string extension = extension_of(path);
    if (extension.empty())
        return false;
    const auto& accepted = drop_extensions();
    return std::find(accepted.begin(), accepted.end(), extension) != accepted.end();
}

bool is_drop_image(std::string_view path)
{
    static const std::vector<std::string_view> images = {"png", "jpg", "jpeg", "gif", "webp", "bmp"};
    std::string extension = extension_of(path);
    return std::find(images.begin(), images.end(), extension) != images.end();
}

void on_drag_drop(fw::AppHandle& app, const std::string& label, const std::vector<std::string>& paths, double x, double y)
{
    std::vector<std::string> accepted;
    Json images = Json::array();
    for (const auto& path : paths) {
        // Images are tested first; `svg` is not one of them, so it goes on to the tab list.
        if (is_drop_image(path))
            images.push_back(fw::sanitize_utf8(path));
        else if (is_supported_extension(path))
            accepted.push_back(path);
    }
    if (!images.empty())
        app.emit_to(label, kDropImagesEvent, Json{{"paths", images}, {"x", x}, {"y", y}});
    // The image event has already gone out here, so a window such as "main-2" gets its pictures
    // while its other files are ignored.
    if (label != "main")
        return;
    for (const auto& path : accepted)
        app.emit("open-file-in-tab", Json(fw::sanitize_utf8(path)));
}

void on_drag_drop(fw::AppHandle& app, const std::vector<std::string>& paths) { on_drag_drop(app, "main", paths, 0, 0); }

}  // namespace norva::core
