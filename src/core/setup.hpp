// The setup pass: runs once window "main" exists, before the main loop takes over. It
// builds the application menu's items, forwards menu clicks to the pages and installs the
// drop handler of "main". What the first document does not need is kept off the UI thread
// while the web process starts and the page makes its first calls: the tray and the
// desktop's view of the menu are held in the chrome and made once the page reports its
// start sequence done; the first-run shell registration runs on a thread of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "core/context.hpp"
#include "framework/menu.hpp"
#include "framework/result.hpp"
#include "desktop/registration.hpp"

namespace norva::fw::gtk {
class GtkApp;
}

namespace norva::core {

inline constexpr const char* first_run_marker = ".first_run_done";

// How long the held part waits for a page that never reports its start sequence done.
inline constexpr std::chrono::milliseconds held_setup_fallback{10'000};

Result<void> setup(fw::gtk::GtkApp& app, Context& context);

// The desktop-independent part of the pass that runs at once, in order: the application
// menu's items, the window menu taken off "main" and the menu listeners (the tray's handler
// first, then the "menu_event" forwarder).
Result<void> setup_menus(Context& context);

// The held part: the tray "main-tray" with its menu and the icon of the current theme,
// then the application menu shown by `view` (kept hidden).
Result<void> setup_desktop(Context& context, std::unique_ptr<fw::MenuView> view);

// The first run for this user: when the marker is missing in `app_data_dir`, create the
// folder, turn on the file association and the context-menu entry and write the marker.
// Every failure is ignored; a marker that cannot be written makes the next start repeat.
void run_first_time_setup(const std::filesystem::path& app_data_dir, desktop::Registration& registration);

}  // namespace norva::core
