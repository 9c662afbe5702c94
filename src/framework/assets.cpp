/*
 * Serves the embedded front end: a request path is matched to a table entry, decompressed and
 * given a content type. BootAssets runs the same load_asset ahead of time on its own thread and
 * keeps the results in a map guarded by a mutex. A reader asks find first and falls back to
 * load_asset when it returns nothing. Call start before other threads use find, because the state
 * pointer itself is not guarded by the lock.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
    // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    // The extension keeps its dot, as the table's keys do.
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
        // A missing file with an extension, such as "/old.js", is reported as absent; answering
        // with HTML would hand the page markup where it expects a script.
        if (last.find('.') == std::string_view::npos)
            asset = find("/index.html");
        if (!asset)
            return std::nullopt;
        // The type must follow the entry that is served: "/settings" would otherwise give
        // application/octet-stream for the HTML page.
        path = asset->path;
    }
    Asset out;
    out.content_type = content_type_for(path);
    out.bytes.resize(asset->size);
    // Goes in as the room available in the buffer and comes back as the number of bytes written. A
    // result shorter than the table's size is treated as a failure too.
    size_t decoded = asset->size;
    if (BrotliDecoderDecompress(asset->compressed.size(), asset->compressed.data(), &decoded,
                                reinterpret_cast<uint8_t*>(out.bytes.data()))
            != BROTLI_DECODER_RESULT_SUCCESS
        || decoded != asset->size)
        return std::nullopt;
    return out;
}

namespace {

// The quoted absolute paths of `page` that the table holds, in the order they appear.
std::vector<std::string> named_assets(std::string_view page, std::span<const EmbeddedAsset> table)
{
    std::vector<std::string> named;
    for (size_t at = page.find('"'); at != std::string_view::npos; at = page.find('"', at + 1)) {
        size_t end = page.find('"', at + 1);
        if (end == std::string_view::npos)
            break;
        auto text = page.substr(at + 1, end - at - 1);
        // Moves to the closing quote, so the loop's next search begins after it and quotes are
        // taken in pairs.
        at = end;
        if (text.empty() || text.front() != '/' || std::find(named.begin(), named.end(), text) != named.end())
            continue;
        if (std::any_of(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return a.path == text; }))
            named.emplace_back(text);
    }
    return named;
}

}  // namespace

// Shared by the decoding thread and the readers. The mutex guards the map; std::less<> lets find
// look up a string_view without building a string.
struct BootAssets::State {
    mutable std::mutex mutex;
    std::map<std::string, Asset, std::less<>> decoded;
    std::thread thread;
};

BootAssets::~BootAssets()
{
    // The thread writes into the state, so it has to end before the state is deleted.
    wait();
    delete m_state;
}

void BootAssets::start(std::span<const EmbeddedAsset> table)
{
    if (m_state)
        return;
    m_state = new State;
    // The span is copied but not the entries behind it, so the table must outlive the thread.
    m_state->thread = std::thread([state = m_state, table] {
        auto keep = [&](const std::string& path, Asset asset) {
            std::lock_guard lock(state->mutex);
            state->decoded.emplace(path, std::move(asset));
        };
        auto index = load_asset("/index.html", table);
        if (!index)
            return;
        // The names are gathered before the page is moved into the map, since they are read from
        // its bytes. The page is stored ahead of the rest, so it can be answered while they are
        // still decoding.
        auto named = named_assets(index->bytes, table);
        keep("/index.html", std::move(*index));
        for (const auto& path : named) {
            if (auto asset = load_asset(path, table))
                keep(path, std::move(*asset));
        }
    });
}

std::optional<Asset> BootAssets::find(std::string_view path) const
{
    if (!m_state)
        return std::nullopt;
    if (path.empty() || path == "/")
        path = "/index.html";
    // Decompression happens outside this lock, so a reader waits at most for an insertion or
    // another lookup. The asset is returned as a copy, independent of the map.
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->decoded.find(path);
    if (it == m_state->decoded.end())
        return std::nullopt;
    return it->second;
}

void BootAssets::wait()
{
    // Once joined, the thread is no longer joinable, so the destructor can call this again after
    // an explicit wait.
    if (m_state && m_state->thread.joinable())
        m_state->thread.join();
}

BootAssets& boot_assets()
{
    static BootAssets assets;
    return assets;
}

}  // namespace norva::fw
