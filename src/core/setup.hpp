// The setup pass: runs once window "main" exists, before the main loop takes over. It
// builds the tray and the (hidden) application menu, forwards menu clicks to the pages,
// installs the drop handler of "main" and, on the first run, the shell integration.
#pragma once

#include <filesystem>
#include <memory>

#include "core/context.hpp"
#include "framework/menu.hpp"
#include "framework/result.hpp"
#include "shell/registration.hpp"

namespace norva::fw::gtk {
class GtkApp;
}

namespace norva::core {

inline constexpr const char* first_run_marker = ".first_run_done";

Result<void> setup(fw::gtk::GtkApp& app, Context& context);

// The desktop-independent part of the pass, in order: the tray "main-tray" with its menu,
// the application menu shown by `view` (kept hidden), the window menu taken off "main",
// and the menu listeners (the tray's handler first, then the "menu_event" forwarder).
Result<void> setup_chrome(Context& context, std::unique_ptr<fw::MenuView> view);

// The first run for this user: when the marker is missing in `app_data_dir`, create the
// folder, turn on the file association and the context-menu entry and write the marker.
// Every failure is ignored; a marker that cannot be written makes the next start repeat.
void run_first_time_setup(const std::filesystem::path& app_data_dir, shell::Registration& registration);

}  // namespace norva::core
