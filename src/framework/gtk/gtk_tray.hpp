// Tray icons through AppIndicator (StatusNotifierItem). The indicator host decides how
// the menu opens; AppIndicator reports menu clicks only, no clicks on the icon itself.
// Where no session bus can be reached, the tray is a GtkStatusIcon that opens its menu on a
// click, as AppIndicator itself falls back to when the bus is missing; without the bus
// attempt GLib would try to start a bus with dbus-launch first, twice, on the UI thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "framework/tray.hpp"

namespace norva::fw::gtk {

// Whether a session bus can be reached without starting one: its address is given
// (`bus_address`, DBUS_SESSION_BUS_ADDRESS) or the user's bus socket is in `runtime_dir`.
bool session_bus_reachable(const char* bus_address, const std::string& runtime_dir);
// The same for this process's environment.
bool session_bus_reachable();

// Whether an X system tray (a tray manager on the default screen) is there to hold icons.
bool system_tray_present();

class AppIndicatorTrayService final : public TrayService {
public:
    // Icons are handed to the indicator host as PNG files written into `icon_dir`.
    explicit AppIndicatorTrayService(std::string icon_dir, bool session_bus = session_bus_reachable());
    ~AppIndicatorTrayService() override;

    Result<void> create(TrayOptions options) override;
    Tray* tray_by_id(const std::string& id) override;

private:
    class IndicatorTray;
    std::string m_icon_dir;
    bool m_session_bus;
    std::map<std::string, std::unique_ptr<IndicatorTray>> m_trays;
};

}  // namespace norva::fw::gtk
