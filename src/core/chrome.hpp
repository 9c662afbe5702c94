// The native chrome around the pages: the hidden application menu, the tray, desktop
// notifications, further windows and the first-run shell registration, with the services
// they act through.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_menu.hpp"
#include "core/deferred.hpp"
#include "framework/menu.hpp"
#include "framework/notifier.hpp"
#include "framework/tray.hpp"
#include "framework/window_host.hpp"
#include "desktop/registration.hpp"

namespace norva::core {

inline constexpr const char* main_tray_id = "main-tray";

class Chrome {
public:
    using MenuListener = std::function<void(const std::string& id)>;

    Chrome(fw::WindowHost& windows, fw::TrayService& trays, fw::Notifier& notifier, desktop::Registration& registration)
        : windows(windows), trays(trays), notifier(notifier), registration(registration)
    {
        menu.on_click = [this](const std::string& id) { menu_clicked(id); };
    }
    Chrome(const Chrome&) = delete;
    Chrome& operator=(const Chrome&) = delete;

    // Application-wide menu listeners: every click on the application menu or a tray menu
    // reaches each of them, in the order they were added.
    void add_menu_listener(MenuListener listener) { m_listeners.push_back(std::move(listener)); }
    void menu_clicked(const std::string& id)
    {
        for (const auto& listener : m_listeners)
            listener(id);
    }

    fw::WindowHost& windows;
    fw::TrayService& trays;
    fw::Notifier& notifier;
    desktop::Registration& registration;
    AppMenu menu;
    // The desktop's view of the menu, made by the setup pass.
    std::unique_ptr<fw::MenuView> menu_view;
    // The tray and the desktop's view of the menu, made once the first document is up;
    // whatever needs them earlier asks for them with `desktop.ensure()`.
    Deferred desktop;
    // Waits for the first-run registration; `desktop` above and the desktop-integration
    // commands ask for it before they act.
    Deferred first_run;
    // The tray's icon follows the theme, also when the theme is set before the tray exists.
    bool dark_tray_icon = false;

private:
    std::vector<MenuListener> m_listeners;
};

}  // namespace norva::core
