// Desktop notifications through libnotify (a notification daemon on the session bus).
#pragma once

#include <string>

#include "framework/notifier.hpp"

namespace norva::fw::gtk {

class LibnotifyNotifier final : public Notifier {
public:
    explicit LibnotifyNotifier(std::string app_name) : m_app_name(std::move(app_name)) {}
    Result<void> show(const std::string& title, const std::string& body) override;

private:
    std::string m_app_name;
};

}  // namespace norva::fw::gtk
