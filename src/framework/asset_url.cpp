/*
 * Turns addresses of the local-file scheme into file paths, picks the content type for a path and
 * words the refusal of an oversized image. The functions share no state and open no file. A path
 * that comes out of here is merely decoded text; whether it may be served is for the caller to
 * decide.
 */
#include "framework/asset_url.hpp"

#include "framework/address_text.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace norva::fw {

std::optional<std::string> asset_url_path(std::string_view uri)
{
    const auto colon = uri.find("://");
    if (colon == std::string_view::npos || !equals_ascii_case(uri.substr(0, colon), asset_scheme))
        return std::nullopt;
    std::string_view rest = uri.substr(colon + 3);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    rest = rest.substr(slash + 1);
    // Cut before decoding, so that an escaped "%3F" or "%23" stays part of the file name instead
    // of ending it.
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto decoded = percent_decoded(rest);
    if (!decoded)
        return std::nullopt;
    std::string path = std::move(*decoded);
    // A decoded NUL would end the path early in C file functions, so such an address names no
    // file.
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

std::string_view asset_content_type(std::string_view path)
{
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A name such as ".png" counts as a hidden file without an extension.
    if (dot == std::string_view::npos || dot == 0)
        return "application/octet-stream";
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {"png", "image/png"},         {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"webp", "image/webp"},      {"bmp", "image/bmp"},
        {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},     {"avif", "image/avif"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},  {"css", "text/css"},
        {"html", "text/html"},        {"htm", "text/html"},        {"json", "application/json"},
        {"txt", "text/plain"},        {"md", "text/markdown"},     {"pdf", "application/pdf"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
        {"otf", "font/otf"},          {"mp4", "video/mp4"},        {"webm", "video/webm"},
        {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},        {"ogg", "audio/ogg"},
    };
    for (const auto& [e, type] : types)
        if (ext == e)
            return type;
    return "application/octet-stream";
}

std::string image_too_large_text(uint64_t size)
{
    // 1048576 bytes make one MB here: 73400320 bytes read as "70.0 MB", against a limit shown as
    // 64.
    return fmt::format("图片过大（{:.1f} MB），当前仅支持 {} MB 以内的图片", static_cast<double>(size) / 1048576.0,
                       image_size_limit / 1048576);
}

}  // namespace norva::fw
