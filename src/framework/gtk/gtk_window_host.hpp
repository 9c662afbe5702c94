// Window building and icons for the program's own features, over GtkApp.
#pragma once

#include "framework/window_host.hpp"

namespace norva::fw::gtk {

class GtkApp;

class GtkWindowHost final : public WindowHost {
public:
    explicit GtkWindowHost(GtkApp& app) : m_app(app) {}
    Result<void> create_window(const WindowOptions& options) override;
    Result<void> set_window_icon(const std::string& label, const Image& icon) override;
    void strip_system_menu(const std::string& label) override;

private:
    GtkApp& m_app;
};

}  // namespace norva::fw::gtk
