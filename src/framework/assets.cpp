#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace norva::fw {

std::string content_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".bmp", "image/bmp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain"},
        {".md", "text/markdown"},
        {".wasm", "application/wasm"},
        {".map", "application/json"},
        {".xml", "application/xml"},
    }};
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext(path.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [known, type] : types) {
        if (known == ext)
            return std::string(type);
    }
    return "application/octet-stream";
}

std::optional<Asset> load_asset(std::string_view path, std::span<const EmbeddedAsset> table)
{
    auto find = [&](std::string_view wanted) -> const EmbeddedAsset* {
        for (const auto& asset : table) {
            if (asset.path == wanted)
                return &asset;
        }
        return nullptr;
    };
    if (path.empty() || path == "/")
        path = "/index.html";
    const EmbeddedAsset* asset = find(path);
    if (!asset) {
        // Client-side routes have no extension; they all load the one page.
        auto last = path.substr(path.rfind('/') + 1);
        if (last.find('.') == std::string_view::npos)
            asset = find("/index.html");
        if (!asset)
            return std::nullopt;
        path = asset->path;
    }
    Asset out;
    out.content_type = content_type_for(path);
    out.bytes.resize(asset->size);
    size_t decoded = asset->size;
    if (BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(), &decoded,
                                reinterpret_cast<uint8_t*>(out.bytes.data()))
            != BROTLI_DECODER_RESULT_SUCCESS
        || decoded != asset->size)
        return std::nullopt;
    return out;
}

}  // namespace norva::fw
