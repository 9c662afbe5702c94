// Whether the running copy is a portable or an installed one: by its file name, then by the
// machine-wide uninstall record of the program compared with its own folder.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "platform/platform.hpp"
#include "desktop/paths.hpp"

namespace norva::desktop {

// The key path (under HKEY_LOCAL_MACHINE) of the first machine-wide uninstall record whose
// DisplayName is exactly "Norva"; records that cannot be opened or read are skipped.
std::optional<std::string> find_uninstall_record(platform::Registry& registry);

// The install folder named by the first machine-wide uninstall record whose DisplayName is
// exactly "Norva": its InstallLocation without surrounding double quotes and white space,
// when that is absolute; nothing otherwise.
std::optional<std::string> find_installed_location(platform::Registry& registry,
                                                   const PathProfile& profile = host_profile);

// "portable" or "installed". Writes one line naming the deciding rule to `diagnostics`.
std::string get_install_channel(platform::ProcessInfo& process, platform::Registry& registry,
                                std::FILE* diagnostics = stderr, const PathProfile& profile = host_profile);

}  // namespace norva::desktop
