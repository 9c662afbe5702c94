// The updater service: asks the update endpoint for a manifest, offers a strictly newer
// version, downloads its package while reporting progress, verifies its minisign signature
// against the configured key (the trusted comment must name the offered version), and
// installs it by starting the verified package as a program. Nothing is written to disk or
// run before the signature has been verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/config.hpp"
#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "framework/resources.hpp"
#include "framework/result.hpp"
#include "framework/runtime.hpp"
#include "platform/services.hpp"

namespace norva::fw {

// The manifest's platform key for this build.
inline constexpr const char* update_platform = "linux-x86_64";

struct UpdaterSettings {
    std::string endpoint;
    std::string pubkey;           // base64 of a minisign public-key file
    std::string current_version;  // the configured version
    std::string install_mode;     // passed to the package as "--{mode}"
    bool allow_loopback_http = false;
    std::chrono::milliseconds check_timeout{30'000};
    std::chrono::milliseconds download_timeout{30 * 60'000};
    uint64_t max_package_bytes = 512ull * 1024 * 1024;
};

UpdaterSettings updater_settings(const Config& config);

struct UpdateOffer {
    std::string version;          // without a leading "v"
    std::string current_version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;        // base64 of the ".minisig" text
    Json raw;                     // the manifest as read
};

// Semantic versions with an optional leading "v"; nothing when the text is not one.
struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;  // pre-release identifiers, "" for a release
};
std::optional<SemVer> parse_semver(std::string_view text);
int compare_semver(const SemVer& a, const SemVer& b);

// Fetches and reads the manifest. Nothing when the offered version is not newer.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings);

// One download event as the page receives it: {"event": "Started", "data": {...}}, ...
using DownloadEvents = std::function<void(const Json& event)>;

// Downloads and verifies the offer's package. Replies the verified bytes.
Result<std::string> download_update(const UpdateOffer& offer, const UpdaterSettings& settings,
                                    const DownloadEvents& on_event);

// Writes the bytes into a new private folder below `temp_root` and starts them with
// "--{install mode}". Replies the started file's path.
Result<std::filesystem::path> install_update(const UpdateOffer& offer, const std::string& bytes,
                                             const UpdaterSettings& settings, const std::filesystem::path& temp_root,
                                             platform::ChildProcesses& children);

// The "plugin:updater|..." operations: check, download, install. Offers and packages are
// resources of the calling window.
class UpdaterService {
public:
    UpdaterService(UpdaterSettings settings, AppHandle& app, Runtime& runtime, ResourceTable& resources,
                   platform::ChildProcesses& children, std::filesystem::path temp_root)
        : m_settings(std::move(settings)), m_app(app), m_runtime(runtime), m_resources(resources),
          m_children(children), m_temp_root(std::move(temp_root))
    {
    }

    Plugin plugin();
    void handle(PluginCall call);

private:
    void check(PluginCall call);
    void download(PluginCall call);
    void install(PluginCall call);

    UpdaterSettings m_settings;
    AppHandle& m_app;
    Runtime& m_runtime;
    ResourceTable& m_resources;
    platform::ChildProcesses& m_children;
    std::filesystem::path m_temp_root;
};

}  // namespace norva::fw
