/*
 * Builds the Config from JSON text and answers questions about it: which operations a window may
 * call and which override addresses are acceptable. builtin_config parses the embedded text once
 * and hands out the same constant object from then on. apply_site_overrides works on a Config the
 * caller can change, so overrides go into a copy and not into the built-in one. Errors in a
 * document or an override come back as a failed Result, while a broken built-in configuration ends
 * the process.
 */
#include "framework/config.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace norva::fw {

// Read as a C string, so it must end in a NUL.
extern const char* const embedded_config_json;

bool label_matches(std::string_view pattern, std::string_view label)
{
    // Iterative wildcard match with backtracking to the last "*".
    size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    // With pattern "a*c" and label "abcc", the star first matches nothing, then takes "b". The "c"
    // that follows matches too early, with one character of the label left, so the star grows to
    // "bc" and the last "c" completes the match.
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // Lets the last star swallow one more character and retries the pattern after it.
            // Going back to an earlier star is not needed, because the last one can absorb
            // whatever that would have taken.
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over at the end match the empty string, so "main*" accepts "main".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool Config::permits(std::string_view window_label, std::string_view permission) const
{
    // The window and the permission must meet in the same capability. A label listed in one and a
    // permission listed in another grant nothing. Permissions are compared exactly; a "*" is a
    // wildcard in window patterns but not here.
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
    // Keys read with at() are required and throw when absent; keys read with value() fall back to
    // the given default. The catch below turns a syntax error, a missing key or a wrong type into
    // one failed Result, so no half-filled Config gets out.
    try {
        Config config;
        config.raw = Json::parse(text);
        const Json& raw = config.raw;
        config.product_name = raw.at("productName").get<std::string>();
        config.version = raw.at("version").get<std::string>();
        config.identifier = raw.at("identifier").get<std::string>();
        config.package_name = raw.value("packageName", "");
        config.dev_url = raw.at("build").value("devUrl", "");

        // The first entry describes the main window; an empty list is an error.
        const Json& window = raw.at("windows").at(0);
        WindowOptions& main = config.main_window;
        main.label = window.at("label").get<std::string>();
        main.url = window.value("url", "index.html");
        // Falls back to the product name, which therefore has to be read earlier.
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
        config.feedback_site = sites.value("feedback", "");
        config.mermaid_mirrors = sites.value("mermaidMirrors", std::vector<std::string>{});
        config.mermaid_version = sites.value("mermaidVersion", "");
        // Each digest is a copy that can be lower-cased in place, since sha256_hex writes
        // lower-case digits and a text comparison would miss "AB" against "ab". One malformed
        // digest rejects the whole configuration instead of being skipped.
        for (auto digest : sites.value("mermaidSha256", std::vector<std::string>{})) {
            std::transform(digest.begin(), digest.end(), digest.begin(), [](unsigned char c) { return std::tolower(c); });
            if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
                return fail("invalid configuration: sites.mermaidSha256 holds a value that is not a SHA-256 digest");
            config.mermaid_sha256.push_back(std::move(digest));
        }

        // Optional: without this section both stacks stay empty.
        if (raw.contains("fontStacks")) {
            const Json& fonts = raw.at("fontStacks");
            config.font_stacks.sans = fonts.value("sans", std::vector<std::string>{});
            config.font_stacks.mono = fonts.value("mono", std::vector<std::string>{});
        }

        // The section and both lists in each entry are required, so a capability cannot lose its
        // window restriction through a forgotten key.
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

bool is_https_or_loopback(std::string_view url)
{
    if (url.starts_with("https://"))
        return url.size() > 8;
    if (!url.starts_with("http://"))
        return false;
    std::string_view rest = url.substr(7);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos)
        return false;
    std::string_view host = authority;
    if (host.starts_with("[")) {
        // An IPv6 host contains colons itself, so it is cut after its bracket. Without a closing
        // bracket find gives npos, npos + 1 wraps to 0, and the empty host is refused below.
        host = host.substr(0, host.find(']') + 1);
    } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8, written as four decimal parts.
    if (!host.starts_with("127."))
        return false;
    int parts = 0;
    size_t start = 0;
    // The bound includes the end of the host, so a trailing dot as in "127.0.0." yields an empty
    // last part and is refused. Checking for one to three digits first keeps std::stoi from
    // throwing.
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        std::string_view part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(part)) > 255)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // Shortened forms such as "127.1" have too few parts and are refused.
    return parts == 4;
}

Result<void> apply_site_overrides(Config& config, const std::function<const char*(const char*)>& lookup)
{
    // Set by whichever override is applied; with none present the Config stays as it was.
    bool any = false;
    if (const char* maker = lookup("NORVA_MAKER_SITE")) {
        if (!is_https_or_loopback(maker))
            return fail(std::string("NORVA_MAKER_SITE must be https or http to a loopback host: ") + maker);
        config.maker_site = maker;
        any = true;
    }
    if (const char* feedback = lookup("NORVA_FEEDBACK_SITE")) {
        if (!is_https_or_loopback(feedback))
            return fail(std::string("NORVA_FEEDBACK_SITE must be https or http to a loopback host: ") + feedback);
        config.feedback_site = feedback;
        any = true;
    }
    if (const char* endpoint = lookup("NORVA_UPDATER_ENDPOINT")) {
        if (!is_https_or_loopback(endpoint))
            return fail(std::string("NORVA_UPDATER_ENDPOINT must be https or http to a loopback host: ") + endpoint);
        config.updater_endpoints = {endpoint};
        any = true;
    }
    if (const char* pubkey = lookup("NORVA_UPDATER_PUBKEY")) {
        config.updater_pubkey = pubkey;
        any = true;
    }
    if (const char* mirrors = lookup("NORVA_MERMAID_MIRRORS")) {
        // Parsing without exceptions gives a discarded value for bad JSON, which is not an array
        // and so fails the next check.
        Json list = Json::parse(mirrors, nullptr, false);
        if (!list.is_array())
            return fail("NORVA_MERMAID_MIRRORS must be a JSON list of addresses");
        // Collected apart and moved in when the whole list has passed, so a bad entry leaves the
        // configured mirrors alone. An empty list is valid and removes them.
        std::vector<std::string> replaced;
        for (const auto& entry : list) {
            if (!entry.is_string() || !is_https_or_loopback(entry.get<std::string>()))
                return fail("NORVA_MERMAID_MIRRORS holds an address that is not https or http to a loopback host");
            replaced.push_back(entry.get<std::string>());
        }
        config.mermaid_mirrors = std::move(replaced);
        any = true;
    }
    // Only overridden addresses may then be plain http, and only to loopback hosts.
    if (any)
        config.allow_loopback_http = true;
    return {};
}

const Config& builtin_config()
{
    // Initialised on the first call; the language makes concurrent first callers wait for it.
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
