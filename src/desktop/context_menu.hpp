// The file manager's context-menu entry "用 Norva 打开" for ".md" files of the current user:
// the verb key "Norva" under ".md\shell" with its label and open command.
#pragma once

#include "framework/result.hpp"
#include "platform/platform.hpp"

namespace norva::desktop {

// Writes the entry (creating ".md" and "shell" when absent) or removes it; ".md" and
// "shell" stay in place either way. A failing step ends the call with its message; nothing
// written before it is undone.
Result<void> register_context_menu(platform::Platform& platform, bool enabled);

// Whether the verb key exists; its label and command are not looked at. Never fails.
bool is_context_menu_enabled(platform::Registry& registry);

}  // namespace norva::desktop
