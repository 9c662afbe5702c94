// The tray "main-tray": its menu, its click handlers and the commands that change it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "framework/result.hpp"
#include "framework/tray.hpp"

namespace norva::core {

// The event the tray's "退出" sends window "main": keep every window's unsaved text as drafts,
// then quit.
inline constexpr std::string_view quit_keeping_drafts_event = "quit-keeping-drafts";

// The tray menu with the first five recent paths ("(无最近文件)" when there are none).
fw::TrayMenu build_tray_menu(const std::vector<std::string>& recent_paths);

// The index in "tray-recent-{index}": an optional "+" and decimal digits; anything else
// (empty, other characters, beyond 64 bits) reads as 0.
size_t parse_recent_index(std::string_view text);

// Application-wide menu listener: acts on the tray's own ids, ignores every other id.
void on_tray_menu_event(Context& ctx, const std::string& id);
// A left-button release on the icon brings "main" to the front.
void on_tray_icon_event(Context& ctx, const fw::TrayIconEvent& event);

// Whether the tray icon is really shown (the tray is made first when it is not there yet).
bool tray_shown(Context& ctx);
// Hides window "main" to the tray; fails, leaving it shown, when no tray icon is shown.
Result<void> hide_to_tray(Context& ctx);
void sync_recent_files(Context& ctx, std::vector<std::string> paths);
Result<void> show_tray_notification(Context& ctx, const std::string& title, const std::string& body);
Result<void> set_theme_icon(Context& ctx, bool dark);

}  // namespace norva::core
