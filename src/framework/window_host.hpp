// Window operations beyond what a page may ask for: building windows with a web view and
// changing their icons. Main thread only.
#pragma once

#include <string>

#include "framework/image.hpp"
#include "framework/result.hpp"
#include "framework/window.hpp"

namespace norva::fw {

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Fails (naming the label) when the label is already in use.
    virtual Result<void> create_window(const WindowOptions& options) = 0;
    virtual Result<void> set_window_icon(const std::string& label, const Image& icon) = 0;
    // Takes the window menu (the window manager's menu behind the title bar) off a window.
    virtual void strip_system_menu(const std::string& label) = 0;
};

}  // namespace norva::fw
