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

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;      // label patterns; "*" matches any run of characters
    std::vector<std::string> permissions;  // "area:operation"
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
    std::vector<std::string> mermaid_mirrors;
    // SHA-256 digests (lower-case hexadecimal) of the diagram scripts a download may save.
    std::vector<std::string> mermaid_sha256;
    std::vector<Capability> capabilities;
    // Plain http to loopback hosts is accepted for update addresses (automated runs only).
    bool allow_loopback_http = false;
    Json raw;

    // Whether a window with this label may call the framework operation "area:operation".
    bool permits(std::string_view window_label, std::string_view permission) const;
};

// Automated runs may point the updater and the maker's site at a test server:
// NORVA_UPDATER_ENDPOINT, NORVA_UPDATER_PUBKEY and NORVA_MAKER_SITE (read through `getenv`).
// When any is set, plain http to loopback hosts is accepted for update addresses.
void apply_test_overrides(Config& config, const std::function<const char*(const char*)>& getenv);

// Parses a configuration document.
Result<Config> parse_config(std::string_view text);
// The configuration built into this executable.
const Config& builtin_config();

// Glob match with "*" as the only wildcard (window label patterns).
bool label_matches(std::string_view pattern, std::string_view label);

}  // namespace norva::fw
