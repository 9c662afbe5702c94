// The application configuration compiled into the executable from config/app.json.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

namespace norva::fw {

// The configuration's identifier, known before the configuration is read: a second launch
// finds the running copy by it and hands over its command line with nothing else set up.
inline constexpr const char* app_identifier = "com.norva.app";

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;      // label patterns; "*" matches any run of characters
    std::vector<std::string> permissions;  // "area:operation"
};

// The pages' default font families in order, CSS's generic families among them.
struct FontStacks {
    std::vector<std::string> sans;
    std::vector<std::string> mono;

    bool operator==(const FontStacks&) const = default;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string dev_url;
    WindowOptions main_window;
    std::vector<std::string> updater_endpoints;
    std::string updater_pubkey;
    std::string updater_install_mode;
    std::string maker_site;
    // The maker's second host, where the feedback form posts.
    std::string feedback_site;
    std::vector<std::string> mermaid_mirrors;
    // The diagram-script release whose digest is pinned below; the page names it in its addresses.
    std::string mermaid_version;
    // SHA-256 digests (lower-case hexadecimal) of the diagram scripts a download may save.
    std::vector<std::string> mermaid_sha256;
    std::vector<Capability> capabilities;
    FontStacks font_stacks;
    // Plain http to loopback hosts is accepted for update addresses (automated runs only).
    bool allow_loopback_http = false;
    Json raw;

    // Whether a window with this label may call the framework operation "area:operation".
    bool permits(std::string_view window_label, std::string_view permission) const;
};

// Parses a configuration document.
Result<Config> parse_config(std::string_view text);
// The configuration built into this executable.
const Config& builtin_config();

// The test overrides, read only in automated runs: NORVA_MAKER_SITE replaces the maker's
// server, NORVA_FEEDBACK_SITE its feedback host, NORVA_UPDATER_ENDPOINT the update endpoint, NORVA_UPDATER_PUBKEY the update key,
// NORVA_MERMAID_MIRRORS (a JSON list of texts) the diagram-script mirrors. Each address must be
// https, or plain http to a loopback host, which any override then permits. Digests are never
// overridden. `lookup` reads an environment variable (null when unset).
Result<void> apply_site_overrides(Config& config, const std::function<const char*(const char*)>& lookup);

// Whether an address is one a test may give: https, or http to 127.x.x.x, localhost or [::1].
bool is_https_or_loopback(std::string_view url);

// Glob match with "*" as the only wildcard (window label patterns).
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace norva::fw
