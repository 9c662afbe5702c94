// Removes what an older installation left: the per-user copy in this process, the
// machine-wide copy through one elevated PowerShell run of the clean-up script, whose
// verdict file this task waits for and judges. Blocks for as long as the elevated run and
// the wait last.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "platform/platform.hpp"
#include "desktop/paths.hpp"

namespace norva::desktop {

// How long the verdict is waited for after the launcher has ended, and the pause between reads.
inline constexpr std::chrono::seconds verdict_wait{60};
inline constexpr std::chrono::milliseconds verdict_poll{300};

// Whether the launcher's output tells of a refused or closed elevation prompt.
bool is_cancelled(std::string_view launcher_output);

// The outcome the verdict text tells: nothing for success, or the message. `cancelled` is
// the launcher output's cancel test.
std::optional<std::string> judge_verdict(std::string_view verdict, bool cancelled);

// Succeeds when everything was removed; otherwise the message the clean-up prompt shows.
Result<void> migrate_legacy_install(platform::Platform& platform, const PathProfile& profile = host_profile);

}  // namespace norva::desktop
