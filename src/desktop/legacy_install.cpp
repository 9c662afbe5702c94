/*
 * Works out which parts of an older copy exist and which of them may be removed. Paths are built
 * from environment variables as plain text; RemovalGuard brings them into canonical form and
 * refuses the ones that must stay, and machine_targets separates removable program folders from
 * the running copy's own. detect_legacy_install combines the answers into flags and removes
 * nothing. The guard reads its protected folders and the executable path once, when it is built,
 * so later changes of the environment do not reach it.
 */
#include "desktop/legacy_install.hpp"

#include <algorithm>
#include <system_error>

#include "files/path_names.hpp"
#include "desktop/install_channel.hpp"

namespace norva::desktop {

namespace {

namespace fs = std::filesystem;

// With a backslash profile a slash counts as well, since Windows accepts both; otherwise only the
// profile's own separator does.
bool ends_in_separator(std::string_view text, const PathProfile& profile)
{
    if (text.empty())
        return false;
    return text.back() == profile.separator || (profile.separator == '\\' && text.back() == '/');
}

// The path resolved as far as it exists, without "." and ".." and without a trailing separator.
fs::path canonical_form(const fs::path& path)
{
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec)
        resolved = path;
    resolved = resolved.lexically_normal();
    // A trailing separator leaves an empty last component, and "/opt/Norva/" would then neither
    // equal "/opt/Norva" nor be found to contain "/opt/Norva/norva". A root path has no file name
    // either and is kept as it is.
    if (!resolved.has_filename() && resolved != resolved.root_path())
        resolved = resolved.parent_path();
    return resolved;
}

// Whether `inner` is `outer` or lies below it.
bool is_within(const fs::path& inner, const fs::path& outer)
{
    // Compares whole components, not characters, so "/opt/Norva2" is not taken to lie below
    // "/opt/Norva".
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> install_path(platform::Environment& env, const char* variable,
                                        std::initializer_list<std::string_view> parts, const PathProfile& profile)
{
    auto base = env.get(variable);
    if (!base || base->empty())
        return std::nullopt;
    std::string path = *base;
    for (auto part : parts) {
        // A base of "C:\" gives "C:\Norva" without a doubled separator, while "C:\Data" gets one
        // added.
        if (!path.empty() && !ends_in_separator(path, profile))
            path += profile.separator;
        path += part;
    }
    return path;
}

InstallPaths per_user_install_paths(platform::Environment& env, const PathProfile& profile)
{
    return {install_path(env, "LOCALAPPDATA", {"Norva"}, profile),
            install_path(env, "APPDATA", {"Microsoft", "Windows", "Start Menu", "Programs", "Norva.lnk"}, profile),
            install_path(env, "USERPROFILE", {"Desktop", "Norva.lnk"}, profile)};
}

InstallPaths all_users_install_paths(platform::Environment& env, const PathProfile& profile)
{
    return {install_path(env, "ProgramFiles", {"Norva"}, profile),
            install_path(env, "ProgramData", {"Microsoft", "Windows", "Start Menu", "Programs", "Norva.lnk"}, profile),
            install_path(env, "PUBLIC", {"Desktop", "Norva.lnk"}, profile)};
}

std::vector<std::string> install_dir_candidates(const std::optional<std::string>& registered,
                                                const std::optional<std::string>& default_dir)
{
    std::vector<std::string> list;
    if (registered)
        list.push_back(*registered);
    // same_path ignores case and slash direction, so a registered "c:/program files/norva" and the
    // default "C:\Program Files\Norva" yield one entry and the folder is not handled twice.
    if (default_dir && !(registered && same_path(*registered, *default_dir)))
        list.push_back(*default_dir);
    return list;
}

bool is_present(const std::string& path)
{
    std::error_code ec;
    // With an error code, status does not throw: a missing target and an unreadable one both make
    // exists false, so a dangling link counts as absent.
    return !path.empty() && fs::exists(fs::status(path, ec));
}

std::vector<std::string> program_file_names(platform::ProcessInfo& process)
{
    std::vector<std::string> names{"Norva.exe"};
    if (auto exe = process.exe_path(); exe && exe->has_filename()) {
        std::string own = files::path_text(exe->filename().native());
        if (own != names.front())
            names.push_back(std::move(own));
    }
    return names;
}

bool holds_program_file(const std::string& folder, const std::vector<std::string>& names, const PathProfile& profile)
{
    std::string prefix = folder;
    if (!ends_in_separator(prefix, profile))
        prefix += profile.separator;
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return is_present(prefix + name); });
}

RemovalGuard::RemovalGuard(platform::Environment& env, platform::ProcessInfo& process, const PathProfile& profile)
    : m_profile(profile)
{
    auto protect = [&](const std::optional<std::string>& folder) {
        if (folder && !folder->empty())
            m_protected.push_back(canonical_form(*folder));
    };
    // Only these folders themselves are protected, not what lies below them: "C:\Program Files" is
    // refused, while "C:\Program Files\Norva" can still be allowed.
    for (const char* variable : install_path_variables)
        protect(env.get(variable));
    protect(env.get("HOME"));
    if (auto exe = process.exe_path())
        m_exe = canonical_form(*exe);
}

bool RemovalGuard::allows(const std::string& path) const
{
    // Tested on the path as given, because canonical_form may resolve a relative path against the
    // working directory and make it look absolute.
    if (path.empty() || !fs::path(path).is_absolute())
        return false;
    const fs::path target = canonical_form(path);
    if (target == target.root_path())
        return false;
    for (const auto& folder : m_protected) {
        if (target == folder)
            return false;
    }
    // With the executable at "/opt/Norva/norva", both "/opt/Norva" and "/opt" are refused, since
    // removing either would take the running program along; "/opt/Other" passes.
    return !(m_exe && is_within(*m_exe, target));
}

bool is_leftover(const std::optional<std::string>& path, const RemovalGuard& guard)
{
    return path && guard.allows(*path) && is_present(*path);
}

Json LegacyInstallState::to_json() const
{
    Json out = Json::object();
    out["install_dir"] = install_dir;
    out["start_menu_lnk"] = start_menu_lnk;
    out["desktop_lnk"] = desktop_lnk;
    out["uninstall_reg"] = uninstall_reg;
    out["user_dir"] = user_dir;
    out["user_lnk"] = user_lnk;
    return out;
}

MachineTargets machine_targets(platform::Platform& platform, const InstallPaths& all_users, const RemovalGuard& guard,
                               const PathProfile& profile)
{
    const auto candidates =
        install_dir_candidates(find_installed_location(platform.registry, profile), all_users.program_dir);
    const auto folder = platform::exe_dir(platform.process);
    const std::optional<std::string> running =
        folder ? std::optional<std::string>(files::path_text(folder->native())) : std::nullopt;
    const auto names = program_file_names(platform.process);
    MachineTargets targets;
    for (const auto& candidate : candidates) {
        if (!holds_program_file(candidate, names, profile))
            continue;
        // Must come before the guard: the guard refuses the folder holding the running executable,
        // so in the other order running_copy would stay false and the caller would treat this
        // copy's own shortcuts and keys as leftovers. Running from a registered D:\Norva with
        // another copy in C:\Program Files\Norva gives running_copy and that one folder.
        if (running && same_path(candidate, *running)) {
            targets.running_copy = true;
            continue;
        }
        if (guard.allows(candidate))
            targets.folders.push_back(files::path_text(candidate));
    }
    return targets;
}

LegacyInstallState detect_legacy_install(platform::Platform& platform, const PathProfile& profile)
{
    const RemovalGuard guard(platform.env, platform.process, profile);
    const InstallPaths all_users = all_users_install_paths(platform.env, profile);
    const bool record = find_uninstall_record(platform.registry).has_value();
    const MachineTargets machine = machine_targets(platform, all_users, guard, profile);

    LegacyInstallState state;
    state.install_dir = !machine.folders.empty();
    // install_dir is set regardless, because a second machine-wide folder can be a leftover even
    // while the running copy is itself a machine-wide one.
    if (!machine.running_copy) {
        state.start_menu_lnk = is_leftover(all_users.start_menu_link, guard);
        state.desktop_lnk = is_leftover(all_users.desktop_link, guard);
        state.uninstall_reg = record;
    }
    const InstallPaths user = per_user_install_paths(platform.env, profile);
    // A bare folder is not enough here: it must hold a program file, whereas a shortcut counts as
    // soon as it is present and allowed.
    state.user_dir = user.program_dir && guard.allows(*user.program_dir)
                     && holds_program_file(*user.program_dir, program_file_names(platform.process), profile);
    state.user_lnk = is_leftover(user.start_menu_link, guard) || is_leftover(user.desktop_link, guard);
    return state;
}

}  // namespace norva::desktop
