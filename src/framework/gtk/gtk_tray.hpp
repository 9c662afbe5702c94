// Tray icons through AppIndicator (StatusNotifierItem). The indicator host decides how
// the menu opens; AppIndicator reports menu clicks only, no clicks on the icon itself.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "framework/tray.hpp"

namespace norva::fw::gtk {

class AppIndicatorTrayService final : public TrayService {
public:
    // Icons are handed to the indicator host as PNG files written into `icon_dir`.
    explicit AppIndicatorTrayService(std::string icon_dir);
    ~AppIndicatorTrayService() override;

    Result<void> create(TrayOptions options) override;
    Tray* tray_by_id(const std::string& id) override;

private:
    class IndicatorTray;
    std::string m_icon_dir;
    std::map<std::string, std::unique_ptr<IndicatorTray>> m_trays;
};

}  // namespace norva::fw::gtk
