// The front end's build output, embedded in the executable brotli-compressed and keyed by
// absolute path ("/index.html", "/_app/immutable/...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace norva::fw {

struct EmbeddedAsset {
    std::string_view path;
    std::span<const uint8_t> compressed;
    size_t size;  // decompressed length
};

std::span<const EmbeddedAsset> embedded_assets();

struct Asset {
    std::string content_type;
    std::string bytes;
};

// Looks the path up (a trailing "/" or an unknown route without an extension serves
// "/index.html", the one page every window shows) and decompresses it.
std::optional<Asset> load_asset(std::string_view path, std::span<const EmbeddedAsset> table = embedded_assets());

// Content type by file extension.
std::string content_type_for(std::string_view path);

// The assets the page asks for as it starts: "/index.html" and every asset of the table that
// it names in quotes (its boot script lists the modules and style sheets the route loads).
// They are decompressed on a thread of their own, started before the display and the web
// view are set up, so that the start's requests are answered from memory instead of
// decompressing (the largest chunk takes 15-45 ms) on the main thread while the page waits.
class BootAssets {
public:
    BootAssets() = default;
    BootAssets(const BootAssets&) = delete;
    BootAssets& operator=(const BootAssets&) = delete;
    ~BootAssets();

    // Starts decoding (once; later calls do nothing).
    void start(std::span<const EmbeddedAsset> table = embedded_assets());
    // The asset at `path` once decoded; nothing while it is not (yet), the caller decodes it.
    std::optional<Asset> find(std::string_view path) const;
    // Waits until every boot asset is decoded.
    void wait();

private:
    struct State;
    State* m_state = nullptr;
};

// The process's boot assets, started by the start-up routine and read by the app scheme.
BootAssets& boot_assets();

}  // namespace norva::fw
