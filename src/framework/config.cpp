#include "framework/config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace norva::fw {

extern const char* const embedded_config_json;

void apply_test_overrides(Config& config, const std::function<const char*(const char*)>& getenv)
{
    bool any = false;
    if (const char* endpoint = getenv("NORVA_UPDATER_ENDPOINT")) {
        config.updater_endpoints = {endpoint};
        any = true;
    }
    if (const char* pubkey = getenv("NORVA_UPDATER_PUBKEY")) {
        config.updater_pubkey = pubkey;
        any = true;
    }
    if (const char* maker = getenv("NORVA_MAKER_SITE")) {
        config.maker_site = maker;
        any = true;
    }
    if (any)
        config.allow_loopback_http = true;
}

bool label_matches(std::string_view pattern, std::string_view label)
{
    // Iterative wildcard match with backtracking to the last "*".
    size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool Config::permits(std::string_view window_label, std::string_view permission) const
{
    for (const auto& capability : capabilities) {
        bool window_ok = std::any_of(capability.windows.begin(), capability.windows.end(),
                                     [&](const std::string& pattern) { return label_matches(pattern, window_label); });
        if (!window_ok)
            continue;
        if (std::find(capability.permissions.begin(), capability.permissions.end(), permission)
            != capability.permissions.end())
            return true;
    }
    return false;
}

Result<Config> parse_config(std::string_view text)
{
    try {
        Config config;
        config.raw = Json::parse(text);
        const Json& raw = config.raw;
        config.product_name = raw.at("productName").get<std::string>();
        config.version = raw.at("version").get<std::string>();
        config.identifier = raw.at("identifier").get<std::string>();
        config.package_name = raw.value("packageName", "");
        config.dev_url = raw.at("build").value("devUrl", "");

        const Json& window = raw.at("windows").at(0);
        WindowOptions& main = config.main_window;
        main.label = window.at("label").get<std::string>();
        main.url = window.value("url", "index.html");
        main.title = window.value("title", config.product_name);
        main.width = window.value("width", 800);
        main.height = window.value("height", 600);
        main.min_width = window.value("minWidth", 0);
        main.min_height = window.value("minHeight", 0);
        main.decorations = window.value("decorations", true);
        main.resizable = window.value("resizable", true);
        main.visible = window.value("visible", true);
        main.focused = window.value("focus", true);
        main.center = window.value("center", false);

        const Json& updater = raw.at("updater");
        config.updater_endpoints = updater.value("endpoints", std::vector<std::string>{});
        config.updater_pubkey = updater.value("pubkey", "");
        config.updater_install_mode = updater.contains("windows") ? updater["windows"].value("installMode", "") : "";

        const Json& sites = raw.at("sites");
        config.maker_site = sites.at("maker").get<std::string>();
        config.mermaid_mirrors = sites.value("mermaidMirrors", std::vector<std::string>{});
        for (auto digest : sites.value("mermaidSha256", std::vector<std::string>{})) {
            std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
            if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
                return fail("invalid configuration: sites.mermaidSha256 holds a value that is not a SHA-256 digest");
            config.mermaid_sha256.push_back(std::move(digest));
        }

        for (const auto& entry : raw.at("capabilities")) {
            Capability capability;
            capability.identifier = entry.value("identifier", "");
            capability.windows = entry.at("windows").get<std::vector<std::string>>();
            capability.permissions = entry.at("permissions").get<std::vector<std::string>>();
            config.capabilities.push_back(std::move(capability));
        }
        return config;
    } catch (const std::exception& error) {
        return fail(std::string("invalid configuration: ") + error.what());
    }
}

const Config& builtin_config()
{
    static const Config config = [] {
        auto parsed = parse_config(embedded_config_json);
        if (!parsed) {
            // The configuration is part of the build; a broken one cannot start anything.
            std::fprintf(stderr, "%s\n", parsed.error().c_str());
            std::exit(101);
        }
        return std::move(parsed).value();
    }();
    return config;
}

}  // namespace norva::fw
