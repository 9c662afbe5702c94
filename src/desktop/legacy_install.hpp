// Leftovers of an older installation of the program: where a machine-wide or per-user copy
// keeps its program folder and shortcuts, which program folders are candidates, the guard
// that keeps the clean-up away from folders it must never touch, and the detection that
// reports what exists.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"
#include "platform/platform.hpp"
#include "desktop/paths.hpp"

namespace norva::desktop {

// The program folder and the two shortcuts of one copy. A path is absent when the variable
// it starts from is not set or is empty.
struct InstallPaths {
    std::optional<std::string> program_dir;
    std::optional<std::string> start_menu_link;
    std::optional<std::string> desktop_link;
};

// The variables the install paths start from.
inline constexpr const char* install_path_variables[] = {"LOCALAPPDATA", "APPDATA", "USERPROFILE",
                                                         "ProgramFiles", "ProgramData", "PUBLIC"};

// The variable's value joined part by part with the names; the separator goes between two
// parts unless the first already ends in one. Nothing when the variable is unset or empty.
std::optional<std::string> install_path(platform::Environment& env, const char* variable,
                                        std::initializer_list<std::string_view> parts,
                                        const PathProfile& profile = host_profile);

// LOCALAPPDATA\Norva, APPDATA\Microsoft\Windows\Start Menu\Programs\Norva.lnk, USERPROFILE\Desktop\Norva.lnk.
InstallPaths per_user_install_paths(platform::Environment& env, const PathProfile& profile = host_profile);
// ProgramFiles\Norva, ProgramData\Microsoft\Windows\Start Menu\Programs\Norva.lnk, PUBLIC\Desktop\Norva.lnk.
InstallPaths all_users_install_paths(platform::Environment& env, const PathProfile& profile = host_profile);

// The registered folder first (when there is one), then the default folder (when there is
// one and it is not `same_path` with the registered folder).
std::vector<std::string> install_dir_candidates(const std::optional<std::string>& registered,
                                                const std::optional<std::string>& default_dir);

// A file or folder is present when its metadata can be read, links followed.
bool is_present(const std::string& path);

// The names a copy's program file may have: "Norva.exe", and the running program's own file
// name (when known and different), so that a copy installed under this platform's name is
// recognised too, the running copy first of all.
std::vector<std::string> program_file_names(platform::ProcessInfo& process);

// Whether the folder holds an entry with one of the names.
bool holds_program_file(const std::string& folder, const std::vector<std::string>& names,
                        const PathProfile& profile = host_profile);

// The paths the clean-up may never remove, list or report: relative paths, a root, the home
// folder, a folder one of the install-path variables names, and anything holding the running
// executable (compared as canonical paths).
class RemovalGuard {
public:
    RemovalGuard(platform::Environment& env, platform::ProcessInfo& process, const PathProfile& profile = host_profile);
    bool allows(const std::string& path) const;

private:
    std::vector<std::filesystem::path> m_protected;
    std::optional<std::filesystem::path> m_exe;
    PathProfile m_profile;
};

// Which of the running copy's machine-wide relatives exist, and the per-user ones.
struct LegacyInstallState {
    bool install_dir = false;
    bool start_menu_lnk = false;
    bool desktop_lnk = false;
    bool uninstall_reg = false;
    bool user_dir = false;
    bool user_lnk = false;

    Json to_json() const;
    bool operator==(const LegacyInstallState&) const = default;
};

// The machine-wide program folders of older copies: the candidates holding "Norva.exe" that
// are not the running program's folder and that the guard allows, in candidate order.
// `running_copy` is set when a candidate holding "Norva.exe" is the running program's folder
// by `same_path`: the all-users shortcuts and the machine-wide keys are then its own.
struct MachineTargets {
    std::vector<std::string> folders;
    bool running_copy = false;
};
MachineTargets machine_targets(platform::Platform& platform, const InstallPaths& all_users, const RemovalGuard& guard,
                               const PathProfile& profile = host_profile);

// Present and allowed by the guard; an absent path is neither.
bool is_leftover(const std::optional<std::string>& path, const RemovalGuard& guard);

LegacyInstallState detect_legacy_install(platform::Platform& platform, const PathProfile& profile = host_profile);

}  // namespace norva::desktop
