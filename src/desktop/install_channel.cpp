/*
 * Decides whether the running copy counts as portable or installed. The executable's file name is
 * tried first; failing that, the machine-wide uninstall records are searched and the recorded
 * folder is compared with the folder of the running program. A lookup that fails yields nothing,
 * and that leads to the portable answer, so "installed" needs a positive match in the registry.
 */
#include "desktop/install_channel.hpp"

#include <fmt/format.h>

#include "files/path_names.hpp"
#include "files/unicode_text.hpp"
#include "desktop/registry_steps.hpp"

namespace norva::desktop {

namespace {

using platform::Hive;

constexpr std::string_view uninstall_key = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Strips every quote at either end, so ""C:\Norva"" becomes C:\Norva; text made of quotes alone
// ends up empty.
std::string_view strip_quotes(std::string_view text)
{
    while (text.starts_with('"'))
        text.remove_prefix(1);
    while (text.ends_with('"'))
        text.remove_suffix(1);
    return text;
}

void write_line(std::FILE* diagnostics, const std::string& line)
{
    // Flushed at once, so the line is out even if the process ends abruptly afterwards.
    std::fputs((line + "\n").c_str(), diagnostics);
    std::fflush(diagnostics);
}

}  // namespace

std::optional<std::string> find_uninstall_record(platform::Registry& registry)
{
    if (!registry.open_key(Hive::LocalMachine, uninstall_key))
        return std::nullopt;
    auto records = registry.subkeys(Hive::LocalMachine, uninstall_key);
    if (!records)
        return std::nullopt;
    for (const auto& name : *records) {
        std::string record = std::string(uninstall_key) + "\\" + name;
        if (registry.open_key(Hive::LocalMachine, record) &&
            read_text(registry, Hive::LocalMachine, record, "DisplayName") == "Norva")
            return record;
    }
    return std::nullopt;
}

std::optional<std::string> find_installed_location(platform::Registry& registry, const PathProfile& profile)
{
    auto record = find_uninstall_record(registry);
    if (!record)
        return std::nullopt;
    auto location = read_text(registry, Hive::LocalMachine, *record, "InstallLocation");
    if (!location)
        return std::nullopt;
    // Quotes go first, so that blanks standing inside them are trimmed too: " C:\Norva " gives
    // C:\Norva. A value that ends up empty fails the absolute test below.
    std::string path(files::trim_space(strip_quotes(*location)));
    if (!is_absolute_path(path, profile))
        return std::nullopt;
    return path;
}

std::string get_install_channel(platform::ProcessInfo& process, platform::Registry& registry, std::FILE* diagnostics,
                                const PathProfile& profile)
{
    // The name outranks the registry: Norva-Portable.exe started from the registered folder is
    // still "portable".
    if (auto exe = process.exe_path()) {
        const std::string name(last_component(files::path_text(exe->native()), profile));
        if (!name.empty() && is_portable_file_name(name)) {
            write_line(diagnostics, fmt::format("[norva] R137: 文件名判据命中 portable ({})", name));
            return "portable";
        }
    }
    auto location = find_installed_location(registry, profile);
    auto folder = platform::exe_dir(process);
    if (location && folder && same_path(*location, files::path_text(folder->native()))) {
        write_line(diagnostics, fmt::format("[norva] R137: 注册表判据命中 installed ({})", normalize_path(*location)));
        return "installed";
    }
    write_line(diagnostics, "[norva] R137: 兜底判定 portable");
    return "portable";
}

}  // namespace norva::desktop
