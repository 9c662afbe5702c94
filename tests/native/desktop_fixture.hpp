// Shared pieces of the desktop-integration tests: the fake platform with a program path, and
// readers of the per-user hive.
#pragma once

#include <fstream>
#include <optional>
#include <string>

#include "platform/system_error.hpp"
#include "platform_fakes.hpp"
#include "temp_dir.hpp"

namespace norva::test {

inline constexpr const char* md_key = "Software\\Classes\\.md";
inline constexpr const char* verb_key = "Software\\Classes\\.md\\shell\\Norva";
inline constexpr const char* user_choice_key =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.md\\UserChoice";

// "{phrase}: {system text for code}".
inline std::string with_error(const std::string& phrase, int code) { return phrase + platform::system_error_text(code); }

// Every key and value of a hive as lines of text, for comparing whole contents.
inline std::string snapshot(platform::Registry& registry, platform::Hive hive, const std::string& key = "")
{
    std::string out = "[" + key + "]\n";
    if (auto values = registry.values(hive, key)) {
        for (const auto& [name, value] : *values)
            out += "  " + name + "=" + value.as_text().value_or("#" + std::to_string(value.number)) + "\n";
    }
    if (auto subkeys = registry.subkeys(hive, key)) {
        for (const auto& sub : *subkeys)
            out += snapshot(registry, hive, key.empty() ? sub : key + "\\" + sub);
    }
    return out;
}

struct DesktopPlatform {
    FakePlatform fakes;
    platform::Platform& bundle = fakes.bundle;
    FakeRegistry& registry = fakes.registry;
    // The user's data and configuration folders, where the desktop files go.
    TempDir home;
    std::string applications = home / "data/applications";
    std::string entry = applications + "/com.norva.app.desktop";
    std::string mimeapps = home / "config/mimeapps.list";

    explicit DesktopPlatform(std::string exe = "/opt/Norva/norva")
    {
        fakes.process.exe = std::move(exe);
        fakes.env.vars = {{"XDG_DATA_HOME", home / "data"}, {"XDG_CONFIG_HOME", home / "config"}};
    }
    // A file's text; nothing when it cannot be read.
    static std::optional<std::string> file(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    bool has(const std::string& key, platform::Hive hive = platform::Hive::CurrentUser)
    {
        return registry.open_key(hive, key).ok();
    }
    // A value of the per-user hive as text; nothing when missing.
    std::optional<std::string> text(const std::string& key, const std::string& name = "")
    {
        auto value = registry.get_value(platform::Hive::CurrentUser, key, name);
        if (!value)
            return std::nullopt;
        return value->as_text();
    }
    void put(const std::string& key, const std::string& name, const std::string& data,
             platform::Hive hive = platform::Hive::CurrentUser)
    {
        (void)registry.create_key(hive, key);
        (void)registry.set_value(hive, key, name, platform::RegValue::sz(data));
    }
    int notices() const { return fakes.shell.notices(); }
    std::string user_hive() { return snapshot(registry, platform::Hive::CurrentUser); }
};

}  // namespace norva::test
