// Start-up rules of the core that do not need a window: the initial file named on the
// command line, second-launch handling and the activation sequence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/window.hpp"

namespace norva::core {

// The file named on the command line (arguments after the program path), or nothing.
// The first argument alone when it names an existing file; otherwise, with several
// arguments, all of them joined by single spaces when that names an existing file (a path
// with spaces that arrived split). Relative paths are tested against the working
// directory and returned as typed.
std::optional<std::string> initial_file(const std::vector<std::string>& args);

// Activation sequence for one window: unminimise, show, always-on-top on, focus,
// always-on-top off.
void bring_window_to_front(fw::Window& window);

// A path a second launch forwarded: a relative one joined to the second launch's working
// folder (made lexically normal), since the running instance works elsewhere; an absolute
// one, an empty one, or any when the folder is unknown, unchanged.
std::string forwarded_path(const std::string& arg, const std::string& cwd);

// A second launch forwarded its arguments (program path first): bring "main" to the
// front and hand it the first argument, as `forwarded_path` makes it, as "open-file-in-tab".
// Nothing happens without arguments or without window "main".
void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace norva::core
