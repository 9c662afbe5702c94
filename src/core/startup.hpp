// Start-up rules of the core that do not need a window: the initial file named on the
// command line, second-launch handling and the activation sequence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app_handle.hpp"
#include "framework/window.hpp"

namespace norva::core {

// A path named on a command line made absolute: a relative one joined to `cwd`, the working
// folder of the launch that named it (made lexically normal), since the running instance
// works elsewhere; an absolute one, an empty one, or any when the folder is unknown, unchanged.
std::string forwarded_path(const std::string& arg, const std::string& cwd);

enum class Named { ExistingFiles, Everything };

// The paths a command line names (its arguments after the program path), each made absolute
// against `cwd` as `forwarded_path` does, in order. When the first does not name an existing
// file and all the arguments joined by single spaces do, that one path alone (a path with
// spaces that arrived split). `ExistingFiles` keeps only paths of existing files (not
// folders); `Everything` keeps every path, for the running instance to report.
std::vector<std::string> named_paths(const std::vector<std::string>& args, const std::string& cwd, Named which);

// The files named on the first launch's command line, absolute, in order (may be none).
std::vector<std::string> initial_files(const std::vector<std::string>& args, const std::string& cwd);

// Activation sequence for one window: unminimise, show, always-on-top on, focus,
// always-on-top off.
void bring_window_to_front(fw::Window& window);

// A second launch forwarded its arguments (program path first): bring "main" to the front
// (also without arguments: a plain start shows a window hidden to the tray) and hand it every
// path `named_paths` gives, in order, each as one "open-file-in-tab". Nothing happens without
// window "main".
void on_second_instance(fw::AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace norva::core
